// Providers with the Matter standard's example setup data (vendor 0xFFF1, product 0x8000,
// discriminator 3840, passcode 20202021, with the factory's SPAKE2+ salt and verifier for
// it, 1000 iterations), and an attestation provider whose key is made
// at start, for the stand-in's tests.
#pragma once

#include <string>
#include <vector>

#include "matter/crypto/crypto.h"
#include "matter/platform/providers.h"

namespace matter_testing {

class ExampleSetupProvider final : public chip::DeviceLayer::CommissionableDataProvider {
public:
    bool has_discriminator = true;
    CHIP_ERROR GetSetupDiscriminator(uint16_t& value) override;
    // Setting is refused with CHIP_ERROR_NOT_IMPLEMENTED, so the discriminator and passcode cannot
    // be changed through this provider; its setup values stay as the getters report them.
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& value) override;
    CHIP_ERROR GetSpake2pSalt(chip::MutableByteSpan& salt) override;
    CHIP_ERROR GetSpake2pVerifier(chip::MutableByteSpan& verifier, size_t& length) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& value) override;
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

// Every identity answer is a constant; each string getter hands its literal, with the caller's
// buffer and size, to Text, so copying into caller buffers is done in one place.
class ExampleIdentityProvider final : public chip::DeviceLayer::DeviceInstanceInfoProvider {
public:
    CHIP_ERROR GetVendorName(char* buf, size_t size) override { return Text("Kovalume test vendor", buf, size); }
    CHIP_ERROR GetVendorId(uint16_t& value) override {
        value = 0xFFF1;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetProductName(char* buf, size_t size) override { return Text("Test light", buf, size); }
    CHIP_ERROR GetProductId(uint16_t& value) override {
        value = 0x8000;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetPartNumber(char* buf, size_t size) override { return Text("KV-1", buf, size); }
    CHIP_ERROR GetProductURL(char* buf, size_t size) override { return Text("https://example.com", buf, size); }
    CHIP_ERROR GetProductLabel(char* buf, size_t size) override { return Text("Light", buf, size); }
    CHIP_ERROR GetSerialNumber(char* buf, size_t size) override { return Text("SN0001", buf, size); }
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override {
        year = 2024;
        month = 5;
        day = 17;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetHardwareVersion(uint16_t& value) override {
        value = 2;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t size) override { return Text("rev B", buf, size); }
    // No rotating-device-id unique id is offered: the caller's span is shrunk to length zero and
    // success is still returned, so callers see an empty value rather than an error.
    CHIP_ERROR GetRotatingDeviceIdUniqueId(chip::MutableByteSpan& span) override {
        span.reduce_size(0);
        return CHIP_NO_ERROR;
    }

private:
    static CHIP_ERROR Text(const char* text, char* buf, size_t size);
};

// The key that signs and that PublicKey exposes is mKey, which Init makes, so Init has to run
// before either is used.
class ExampleAttestationProvider final : public chip::Credentials::DeviceAttestationCredentialsProvider {
public:
    // Makes the attestation key.
    CHIP_ERROR Init();
    CHIP_ERROR GetCertificationDeclaration(chip::MutableByteSpan& out) override;
    // Firmware information is reported as empty (zero-length span) with success, not as an error.
    CHIP_ERROR GetFirmwareInformation(chip::MutableByteSpan& out) override {
        out.reduce_size(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceAttestationCert(chip::MutableByteSpan& out) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(chip::MutableByteSpan& out) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const chip::ByteSpan& message, chip::MutableByteSpan& signature) override;
    const chip::Crypto::P256PublicKey& PublicKey() const { return mKey.Pubkey(); }

    // The declaration, DAC and PAI are fixed 8-byte arrays defined elsewhere; the getters above
    // hand them out.
    static const uint8_t kDeclaration[8];
    static const uint8_t kDac[8];
    static const uint8_t kPai[8];

private:
    // Held by value, so the keypair lives as long as the provider; signing and PublicKey both read
    // it.
    chip::Crypto::P256Keypair mKey;
};

// Groups the setup, identity and attestation providers in one object, so Install can make them
// together and hand back a single reference to all three.
struct ExampleProviders {
    ExampleSetupProvider setup;
    ExampleIdentityProvider identity;
    ExampleAttestationProvider attestation;
    // Makes them (on the heap of the test's process) and installs them.
    static ExampleProviders& Install();
};

}  // namespace matter_testing
