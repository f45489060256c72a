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

std::vector<FactoryRecord> FactoryRecords() {
    constexpr uint32_t kSetup = VexoHalCryptoKeyTypeMatterSetup;
    constexpr uint32_t kIdentity = VexoHalCryptoKeyTypeMatterDeviceInfo;
    constexpr uint32_t kAttestation = VexoHalCryptoKeyTypeMatterAttestation;
    std::vector<uint8_t> verifier(97);
    for (size_t i = 0; i < verifier.size(); ++i) verifier[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> scalar(32);
    for (size_t i = 0; i < scalar.size(); ++i) scalar[i] = static_cast<uint8_t>(i + 1);
    return {
        {kSetup, 0, 0, text("SPAKE2P Key Salt")},
        {kSetup, 1, 0, verifier},
        {kSetup, 2, 0, le(1000, 4)},
        {kSetup, 3, 0, le(kFactoryDiscriminator, 2)},
        {kSetup, 4, 0, le(kFactoryPasscode, 4)},
        {kIdentity, 0, 0, le(kFactoryVendorId, 2)},
        {kIdentity, 1, 0, le(kFactoryProductId, 2)},
        {kIdentity, 2, 0, text("Kovalume")},
        {kIdentity, 3, 0, text("Kovalume status light")},
        {kIdentity, 7, 0, text("KV-0001")},
        {kIdentity, 8, 0, {0xEA, 0x07, 12, 1}},
        {kAttestation, 0, VexoHalCryptoKeyFlagWrap, scalar},
        {kAttestation, 1, 0, text("device attestation certificate")},
        {kAttestation, 2, 0, text("product attestation intermediate")},
    };
}

void WriteFactoryRecords() {
    VexoHalCryptoKey* probe = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    const bool present = vexo_hal_crypto_storage_read(probe, VexoHalCryptoKeyTypeMatterSetup, 3) == VexoHalCryptoStatusOk;
    vexo_hal_crypto_storage_free(probe);
    if (present) return;
    for (const FactoryRecord& record : FactoryRecords()) {
        put(static_cast<VexoHalCryptoKeyType>(record.type), record.id, record.data, record.flags);
    }
}

}  // namespace matter_testing
