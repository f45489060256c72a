// The Matter records a factory puts into the device's key storage (partition Main): the
// setup data (the standard's example discriminator and passcode), the identity, and the
// attestation key (wrapped) and certificates.
#pragma once

#include <stdint.h>

#include <vector>

namespace matter_testing {

constexpr uint16_t kFactoryDiscriminator = 3840;
constexpr uint32_t kFactoryPasscode = 20202021;
constexpr uint16_t kFactoryVendorId = 0xFFF1;
constexpr uint16_t kFactoryProductId = 0x8001;

struct FactoryRecord {
    uint32_t type;
    uint32_t id;
    uint32_t flags;  // bit 0: to be stored wrapped
    std::vector<uint8_t> data;
};

// The records, in the order a factory writes them.
std::vector<FactoryRecord> FactoryRecords();

// Writes the records unless the storage holds them already (a device restarted on its
// flash). On the simulated CPU, from a thread, with the network processor booted.
void WriteFactoryRecords();

}  // namespace matter_testing
