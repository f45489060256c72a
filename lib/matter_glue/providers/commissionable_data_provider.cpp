// The setup data of commissioning, from key storage records of type 14.
#include "providers/kvx_providers.h"
#include "providers/kvx_providers_i.h"

namespace chip {
namespace DeviceLayer {

namespace {

// Every getter reads records of this one key type; the ids below pick which record.
constexpr VexoHalCryptoKeyType kSetup = VexoHalCryptoKeyTypeMatterSetup;
// Record ids within the setup key type. Salt and verifier are raw bytes; the other three are
// numbers stored lowest byte first.
enum : uint32_t { kSalt = 0, kVerifier = 1, kIterationCount = 2, kDiscriminator = 3, kPasscode = 4 };

}  // namespace

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    uint32_t value = 0;
    // A record wider than two bytes fails with buffer-too-small and leaves setupDiscriminator
    // untouched, so the narrowing cast below never drops set bits.
    ReturnErrorOnFailure(KVX::LoadUnsigned(kSetup, kDiscriminator, sizeof(uint16_t), value));
    setupDiscriminator = static_cast<uint16_t>(value);
    return CHIP_NO_ERROR;
}

// Setup values are only read from storage, and the argument is ignored.
CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) { return CHIP_ERROR_NOT_IMPLEMENTED; }

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    return KVX::LoadUnsigned(kSetup, kIterationCount, sizeof(uint32_t), iterationCount);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return KVX::LoadCryptoStorageKey(kSetup, kSalt, saltBuf);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) {
    ReturnErrorOnFailure(KVX::LoadCryptoStorageKey(kSetup, kVerifier, verifierBuf));
    // Loading shrinks the span to the record's length (for example 97 bytes), and that size is the
    // reported length.
    outVerifierLen = verifierBuf.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    return KVX::LoadUnsigned(kSetup, kPasscode, sizeof(uint32_t), setupPasscode);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) { return CHIP_ERROR_NOT_IMPLEMENTED; }

namespace KVX {

CommissionableDataProvider* GetCommissionableDataProvider() {
    // One instance for the program, so every call returns the same pointer.
    static CommissionableDataProviderImpl provider;
    return &provider;
}

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
