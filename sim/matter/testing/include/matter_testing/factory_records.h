// The Matter records a factory puts into the device's key storage (partition Main): the
// setup data (the standard's example discriminator and passcode, with the SPAKE2+ salt,
// iteration count and verifier of that passcode), the identity, and the attestation key
// (wrapped), the device attestation certificate (DAC) and the product attestation
// intermediate (PAI); and the certification declaration the main processor hands over in
// Matter's Initialization frame.
//
// The credentials are the project's own test ones: tools/factory/make_factory_credentials.py
// made them into sim/matter/testing/factory/ (a PAA of our own issued the PAI, which issued
// the DAC; our own test signer signed the declaration), and the build embeds those files.
#pragma once

#include <stdint.h>

#include <vector>

#include "matter/core/span.h"

namespace matter_testing {

constexpr uint16_t kFactoryDiscriminator = 3840;
constexpr uint32_t kFactoryPasscode = 20202021;
constexpr uint16_t kFactoryVendorId = 0xFFF1;
constexpr uint16_t kFactoryProductId = 0x8001;

// The factory's files, as they are.
struct FactoryFiles {
    chip::ByteSpan paa_cert;     // the product attestation authority, DER (the trust anchor)
    chip::ByteSpan pai_cert;     // DER
    chip::ByteSpan dac_cert;     // DER
    chip::ByteSpan dac_key;      // the DAC's private key: its 32-byte scalar
    chip::ByteSpan declaration;  // CMS SignedData over the TLV-encoded certification elements
    chip::ByteSpan salt;
    chip::ByteSpan iterations;   // 32-bit little-endian
    chip::ByteSpan verifier;     // W0 (32 bytes) || L (65 bytes)
};
FactoryFiles FactoryCredentials();

// The certification declaration, as the main processor sends it.
std::vector<uint8_t> FactoryDeclaration();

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
