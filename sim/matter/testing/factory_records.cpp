/*
 * Exposes the factory credential blobs from factory_files and turns them, together with fixed
 * identity values, into records for the HAL crypto storage. FactoryCredentials wraps each blob in
 * a ByteSpan without copying it. FactoryRecords lists every record as type, id, flags and bytes.
 * WriteFactoryRecords writes that list into the main partition through put, unless setup record 3
 * can already be read. Each put allocates a storage key, fills its header and data, writes it and
 * frees it.
 */
#include "matter_testing/factory_records.h"

#include <string.h>

#include <vector>

#include "core/check.h"
#include "factory_files.h"
#include "matter_testing/bytes.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace matter_testing {

namespace {

// data must fit in the allocated key's data area, and its length must fit in 16 bits, since
// header.size is narrowed to uint16_t. A failed write stops through vexo_check before the key is
// freed.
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

// The bytes of t without the terminating NUL; e.g. "KV-0001" gives 7 bytes.
std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + strlen(t)); }

std::vector<uint8_t> vector_of(chip::ByteSpan span) { return std::vector<uint8_t>(span.begin(), span.end()); }

}  // namespace

// Each span refers to the blob data itself; nothing is copied here.
FactoryFiles FactoryCredentials() {
    using namespace factory_files;
    FactoryFiles files;
    files.paa_cert = chip::ByteSpan(paa_cert_der);
    files.pai_cert = chip::ByteSpan(pai_cert_der);
    files.dac_cert = chip::ByteSpan(dac_cert_der);
    files.dac_key = chip::ByteSpan(dac_key_bin);
    files.declaration = chip::ByteSpan(cd_der);
    files.salt = chip::ByteSpan(spake2p_salt_bin);
    files.iterations = chip::ByteSpan(spake2p_iterations_bin);
    files.verifier = chip::ByteSpan(spake2p_verifier_bin);
    return files;
}

std::vector<uint8_t> FactoryDeclaration() { return vector_of(FactoryCredentials().declaration); }

// Setup records use ids 0 to 4, identity records ids 0 to 3 plus 7 and 8, and attestation records
// ids 0 to 2. The DAC key record is the only one that carries VexoHalCryptoKeyFlagWrap; all others
// have flags 0.
std::vector<FactoryRecord> FactoryRecords() {
    constexpr uint32_t kSetup = VexoHalCryptoKeyTypeMatterSetup;
    constexpr uint32_t kIdentity = VexoHalCryptoKeyTypeMatterDeviceInfo;
    constexpr uint32_t kAttestation = VexoHalCryptoKeyTypeMatterAttestation;
    const FactoryFiles files = FactoryCredentials();
    return {
        {kSetup, 0, 0, vector_of(files.salt)},
        {kSetup, 1, 0, vector_of(files.verifier)},
        {kSetup, 2, 0, vector_of(files.iterations)},
        {kSetup, 3, 0, le(kFactoryDiscriminator, 2)},
        {kSetup, 4, 0, le(kFactoryPasscode, 4)},
        {kIdentity, 0, 0, le(kFactoryVendorId, 2)},
        {kIdentity, 1, 0, le(kFactoryProductId, 2)},
        {kIdentity, 2, 0, text("Kovalume")},
        {kIdentity, 3, 0, text("Kovalume status light")},
        {kIdentity, 7, 0, text("KV-0001")},
        {kIdentity, 8, 0, {0xEA, 0x07, 12, 1}},
        {kAttestation, 0, VexoHalCryptoKeyFlagWrap, vector_of(files.dac_key)},
        {kAttestation, 1, 0, vector_of(files.dac_cert)},
        {kAttestation, 2, 0, vector_of(files.pai_cert)},
    };
}

// Setup record 3 serves as the marker. If it reads back, nothing is rewritten, so changed factory
// values do not reach storage that already holds a record 3. The probe key is freed before any
// write begins.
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
