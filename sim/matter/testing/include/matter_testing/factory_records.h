// The Matter records a factory puts into the device's key storage (partition Main): the
// setup data (the standard's example discriminator and passcode), the identity, and the
// attestation key (wrapped) and certificates.
#pragma once

#include <stdint.h>

namespace matter_testing {

constexpr uint16_t kFactoryDiscriminator = 3840;
constexpr uint32_t kFactoryPasscode = 20202021;
constexpr uint16_t kFactoryVendorId = 0xFFF1;
constexpr uint16_t kFactoryProductId = 0x8001;

// Writes the records unless the storage holds them already (a device restarted on its
// flash). On the simulated CPU, from a thread, with the network processor booted.
void WriteFactoryRecords();

}  // namespace matter_testing
