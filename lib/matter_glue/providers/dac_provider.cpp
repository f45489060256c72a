// The attestation credentials: certificates and the signing key from key storage records
// of type 13, the certification declaration as the main processor gave it.
#include <string.h>

#include "core/check.h"
#include "matter/core/memory.h"
#include "providers/kvx_providers.h"

namespace chip {
namespace Credentials {
namespace KVX {

namespace {

// The signing key, DAC and PAI are records 0, 1 and 2 of this key type.
constexpr VexoHalCryptoKeyType kAttestation = VexoHalCryptoKeyTypeMatterAttestation;
enum : uint32_t { kPrivateKey = 0, kDac = 1, kPai = 2 };

}  // namespace

void KVXDACProvider::SetCertificationDeclaration(const void* buffer, size_t size) {
    // A null buffer halts the system, whatever the size.
    vexo_check(buffer != nullptr);
    // Only the first non-empty declaration is kept. Later calls and empty ones change nothing.
    if (m_cd_buffer != nullptr || size == 0) return;
    // The provider keeps its own copy, so the caller's buffer is not needed after the call.
    auto* copy = static_cast<uint8_t*>(Platform::MemoryAlloc(size));
    memcpy(copy, buffer, size);
    m_cd_size = size;
    m_cd_buffer = copy;
}

CHIP_ERROR KVXDACProvider::GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) {
    // Until a declaration is set, the getter returns cert-not-found (0x53).
    VerifyOrReturnError(m_cd_buffer != nullptr, CHIP_ERROR_CERT_NOT_FOUND);
    // A span that is too small gives buffer-too-small and is left as it was. Otherwise the span
    // shrinks to the declaration's size.
    return CopySpanToMutableSpan(ByteSpan(m_cd_buffer, m_cd_size), out_cd_buffer);
}

CHIP_ERROR KVXDACProvider::GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) {
    // There is no firmware information, so the result is an empty span and success.
    out_firmware_info_buffer.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KVXDACProvider::GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) {
    return DeviceLayer::KVX::LoadCryptoStorageKey(kAttestation, kDac, out_dac_buffer);
}

CHIP_ERROR KVXDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) {
    return DeviceLayer::KVX::LoadCryptoStorageKey(kAttestation, kPai, out_pai_buffer);
}

CHIP_ERROR KVXDACProvider::SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                        MutableByteSpan& out_signature_buffer) {
    // Record 0 holds the P-256 key, and the result is a 64-byte raw signature.
    return DeviceLayer::KVX::SignWithECDSA256Key(kAttestation, kPrivateKey, message_to_sign, out_signature_buffer);
}

KVXDACProvider* GetDeviceAttestationCredentialsProvider() {
    // One shared provider for the program.
    static KVXDACProvider provider;
    return &provider;
}

}  // namespace KVX
}  // namespace Credentials
}  // namespace chip
