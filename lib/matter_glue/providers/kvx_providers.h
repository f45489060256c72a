// The device's Matter credentials and identity: the setup data for commissioning, the
// attestation credentials and the identity strings, read from the key storage of the
// network processor (partition Main) on every request, where the factory placed them.
// The certification declaration and the hardware version come from the main processor
// (the Matter service hands them over). The attestation key is used only inside the
// crypto engine's signing path.
//
// Records (type, id): 13 attestation: 0 private key (32 bytes, flag bit 0 = wrapped),
// 1 DAC, 2 PAI (DER). 14 setup: 0 salt, 1 verifier, 2 iteration count (u32 LE),
// 3 discriminator (u16 LE), 4 passcode (u32 LE). 15 identity: 0 vendor id (u16 LE),
// 1 product id (u16 LE), 2 vendor name, 3 product name, 4 part number, 5 product URL,
// 6 product label, 7 serial number (text), 8 manufacturing date (u16 LE year, u8 month,
// u8 day).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/crypto/operational_keystore.h"
#include "matter/platform/providers.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProviderImpl : public CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

namespace KVX {

// The identity from key storage; the hardware version from the main processor. Text
// getters always hand back a terminated string: a stored text of bufSize bytes or more
// gives CHIP_ERROR_BUFFER_TOO_SMALL.
class DeviceInstanceInfoProviderImpl : public DeviceInstanceInfoProvider {
public:
    static constexpr size_t kHardwareVersionStringSize = 20;

    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;

    // Keeps the number and at most 19 characters of `string`; a later call replaces both.
    void SetHardwareVersion(uint16_t number, const char* string);

private:
    uint16_t m_hw_version = 0;
    char m_hw_version_str[kHardwareVersionStringSize] = {};
};

CommissionableDataProvider* GetCommissionableDataProvider();
DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider();
DeviceInfoProvider* GetDeviceInfoProvider();

// Reads record (type, id) of partition Main into `out`, whose length becomes the stored
// size; a record longer than `out` gives CHIP_ERROR_BUFFER_TOO_SMALL and copies nothing.
CHIP_ERROR LoadCryptoStorageKey(VexoHalCryptoKeyType type, uint32_t id, MutableByteSpan& out);
// Signs `message` with the P-256 key of record (type, id) on the crypto engine (SHA-256);
// the signature goes out raw (r and s, 64 bytes).
CHIP_ERROR SignWithECDSA256Key(VexoHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out_signature);
CHIP_ERROR TranslateVexoHalCryptoStatus(VexoHalCryptoStatus status);
// A span over a caller's character buffer.
MutableByteSpan ToMutableByteSpan(char* buf, size_t bufSize);

// The node's operational keys, one per fabric, in the Matter key-value store under
// "f/<index>/k": the public key beside the private key wrapped by the crypto engine, which
// alone can use it; the private key is never stored in the clear. The pending key pair of
// a CSR request lives in RAM until its fabric's commissioning completes (or is reverted).
class KvxOperationalKeystore final : public Crypto::OperationalKeystore {
public:
    // Keys are kept through `storage` (the server's storage delegate).
    void Init(PersistentStorageDelegate* storage);

    bool HasPendingOpKeypair() const override;
    bool HasOpKeypairForFabric(FabricIndex fabric) const override;
    CHIP_ERROR NewOpKeypairForFabric(FabricIndex fabric, MutableByteSpan& csr) override;
    CHIP_ERROR ActivateOpKeypairForFabric(FabricIndex fabric, const Crypto::P256PublicKey& noc_public_key) override;
    CHIP_ERROR CommitOpKeypairForFabric(FabricIndex fabric) override;
    CHIP_ERROR RemoveOpKeypairForFabric(FabricIndex fabric) override;
    void RevertPendingKeypair() override;
    CHIP_ERROR SignWithOpKeypair(FabricIndex fabric, const ByteSpan& message,
                                 Crypto::P256ECDSASignature& signature) const override;

private:
    PersistentStorageDelegate* m_storage = nullptr;
    Crypto::P256Keypair* m_pending = nullptr;
    FabricIndex m_pending_fabric = kUndefinedFabricIndex;
    bool m_pending_activated = false;
};

KvxOperationalKeystore* GetOperationalKeystore();

}  // namespace KVX
}  // namespace DeviceLayer

namespace Credentials {
namespace KVX {

class KVXDACProvider : public DeviceAttestationCredentialsProvider {
public:
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) override;
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign, MutableByteSpan& out_signature_buffer) override;

    // Keeps a copy of the first non-empty declaration; later ones are ignored.
    void SetCertificationDeclaration(const void* buffer, size_t size);

private:
    uint8_t* m_cd_buffer = nullptr;
    size_t m_cd_size = 0;
};

KVXDACProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace KVX
}  // namespace Credentials
}  // namespace chip
