#include "matter_testing/factory_records.h"

#include <string.h>

#include <vector>

#include "core/check.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace matter_testing {

namespace {

void put(VexoHalCryptoKeyType type, uint32_t id, const std::vector<uint8_t>& data, uint32_t flags = 0) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = static_cast<VexoHalCryptoKeyFlag>(flags);
    key->header.size = static_cast<uint16_t>(data.size());
    memcpy(key->data, data.data(), data.size());
    vexo_check(vexo_hal_crypto_storage_write(key) == VexoHalCryptoStatusOk, "factory record not written");
    vexo_hal_crypto_storage_free(key);
}

std::vector<uint8_t> le(uint32_t value, size_t width) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + strlen(t)); }

}  // namespace

void WriteFactoryRecords() {
    VexoHalCryptoKey* probe = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    const bool present = vexo_hal_crypto_storage_read(probe, VexoHalCryptoKeyTypeMatterSetup, 3) == VexoHalCryptoStatusOk;
    vexo_hal_crypto_storage_free(probe);
    if (present) return;
    constexpr VexoHalCryptoKeyType kSetup = VexoHalCryptoKeyTypeMatterSetup;
    constexpr VexoHalCryptoKeyType kIdentity = VexoHalCryptoKeyTypeMatterDeviceInfo;
    constexpr VexoHalCryptoKeyType kAttestation = VexoHalCryptoKeyTypeMatterAttestation;
    put(kSetup, 0, text("SPAKE2P Key Salt"));
    std::vector<uint8_t> verifier(97);
    for (size_t i = 0; i < verifier.size(); ++i) verifier[i] = static_cast<uint8_t>(i * 7);
    put(kSetup, 1, verifier);
    put(kSetup, 2, le(1000, 4));
    put(kSetup, 3, le(kFactoryDiscriminator, 2));
    put(kSetup, 4, le(kFactoryPasscode, 4));
    put(kIdentity, 0, le(kFactoryVendorId, 2));
    put(kIdentity, 1, le(kFactoryProductId, 2));
    put(kIdentity, 2, text("Kovalume"));
    put(kIdentity, 3, text("Kovalume status light"));
    put(kIdentity, 7, text("KV-0001"));
    put(kIdentity, 8, {0xEA, 0x07, 12, 1});
    std::vector<uint8_t> scalar(32);
    for (size_t i = 0; i < scalar.size(); ++i) scalar[i] = static_cast<uint8_t>(i + 1);
    put(kAttestation, 0, scalar, VexoHalCryptoKeyFlagWrap);
    put(kAttestation, 1, text("device attestation certificate"));
    put(kAttestation, 2, text("product attestation intermediate"));
}

}  // namespace matter_testing
