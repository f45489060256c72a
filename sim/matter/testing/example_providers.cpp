/*
 * Supplies the Matter stack's commissionable-data, device-instance-info and device-attestation
 * providers with test values. The setup provider returns constant discriminator, iteration count
 * and passcode, and takes its salt and verifier from the factory credential blobs. The attestation
 * provider returns short placeholder byte strings for the declaration and certificates, but signs
 * with a P-256 key that Init generates, so Init has to run before any signing. Install creates one
 * shared set of providers on its first call and registers all three with the stack on every call.
 */
#include "matter_testing/example_providers.h"

#include <string.h>

#include "matter_testing/factory_records.h"

namespace matter_testing {

using namespace chip;

// Each is eight bytes of plain ASCII text rather than DER, and callers receive exactly these
// bytes.
const uint8_t ExampleAttestationProvider::kDeclaration[8] = {'d', 'e', 'c', 'l', 'a', 'r', 'e', 'd'};
const uint8_t ExampleAttestationProvider::kDac[8] = {'d', 'a', 'c', ' ', 'c', 'e', 'r', 't'};
const uint8_t ExampleAttestationProvider::kPai[8] = {'p', 'a', 'i', ' ', 'c', 'e', 'r', 't'};

CHIP_ERROR ExampleSetupProvider::GetSetupDiscriminator(uint16_t& value) {
    // When has_discriminator is false the call reports not-found, as missing persisted storage
    // would; otherwise it yields the same fixed value on every call.
    VerifyOrReturnError(has_discriminator, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    value = 3840;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExampleSetupProvider::GetSpake2pIterationCount(uint32_t& value) {
    value = 1000;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExampleSetupProvider::GetSpake2pSalt(MutableByteSpan& salt) {
    return CopySpanToMutableSpan(FactoryCredentials().salt, salt);
}

// length is set to the factory verifier's size before the copy, so it is filled in even when the
// copy then fails because verifier is too small.
CHIP_ERROR ExampleSetupProvider::GetSpake2pVerifier(MutableByteSpan& verifier, size_t& length) {
    const ByteSpan factory = FactoryCredentials().verifier;
    length = factory.size();
    return CopySpanToMutableSpan(factory, verifier);
}

CHIP_ERROR ExampleSetupProvider::GetSetupPasscode(uint32_t& value) {
    value = 20202021;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExampleIdentityProvider::Text(const char* text, char* buf, size_t size) {
    // The length must be strictly below size so the terminating NUL also fits; e.g. a 7-character
    // text needs size of at least 8.
    VerifyOrReturnError(strlen(text) < size, CHIP_ERROR_BUFFER_TOO_SMALL);
    strcpy(buf, text);
    return CHIP_NO_ERROR;
}

// Generates a new ECDSA key pair, so signatures are not made with a key matching the placeholder
// DAC bytes.
CHIP_ERROR ExampleAttestationProvider::Init() { return mKey.Initialize(Crypto::ECPKeyTarget::ECDSA); }

CHIP_ERROR ExampleAttestationProvider::GetCertificationDeclaration(MutableByteSpan& out) {
    return CopySpanToMutableSpan(ByteSpan(kDeclaration), out);
}

CHIP_ERROR ExampleAttestationProvider::GetDeviceAttestationCert(MutableByteSpan& out) {
    return CopySpanToMutableSpan(ByteSpan(kDac), out);
}

CHIP_ERROR ExampleAttestationProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out) {
    return CopySpanToMutableSpan(ByteSpan(kPai), out);
}

CHIP_ERROR ExampleAttestationProvider::SignWithDeviceAttestationKey(const ByteSpan& message, MutableByteSpan& signature) {
    // Output buffers shorter than a raw P-256 signature are rejected before signing; on success
    // the span is shrunk to the signature's actual length.
    VerifyOrReturnError(signature.size() >= Crypto::kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_BUFFER_TOO_SMALL);
    Crypto::P256ECDSASignature raw;
    ReturnErrorOnFailure(mKey.ECDSA_sign_msg(message.data(), message.size(), raw));
    memcpy(signature.data(), raw.ConstBytes(), raw.Length());
    signature.reduce_size(raw.Length());
    return CHIP_NO_ERROR;
}

ExampleProviders& ExampleProviders::Install() {
    // Heap-allocated once on the first call and never deleted, so the provider pointers handed to
    // the stack stay valid for the rest of the process.
    static ExampleProviders* providers = new ExampleProviders();
    DeviceLayer::SetCommissionableDataProvider(&providers->setup);
    DeviceLayer::SetDeviceInstanceInfoProvider(&providers->identity);
    Credentials::SetDeviceAttestationCredentialsProvider(&providers->attestation);
    return *providers;
}

}  // namespace matter_testing
