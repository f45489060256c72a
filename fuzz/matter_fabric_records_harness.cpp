/*
 * Rebuilds a fabric table's storage from input-chosen objects and checks that loading it is
 * bounded and repeatable. write_objects fills an in-memory store that is fresh for each input. A
 * keystore is initialised on that store, and load runs the table's Init and describes each
 * initialised fabric as bytes after checking its bounds. The table is loaded twice over the same
 * storage. After the first load, a loaded fabric must have lost its pending-update key, and the
 * second load must match the first byte for byte. The keystore is then asked to sign for three
 * fabric indices.
 */
#include "matter_fabric_records_harness.h"

#include <tinycrypt/ecc.h>

#include <string.h>

#include <vector>

#include "core/check.h"
#include "matter/app/server.h"
#include "matter/crypto/operational_keystore.h"
#include "matter_testing/memory_storage.h"
#include "vexo_hal/vexo_hal_random.h"

namespace fuzz {
namespace {

using namespace chip;
using Bytes = std::vector<uint8_t>;

// Reports the requested byte count when the DRBG fills dest, and 0 when it fails.
int rng(uint8_t* dest, unsigned size) {
    return Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// The keys an input's objects go to.
const char* const kKeys[] = {"g/fidx", "f/1/m", "f/2/m", "f/3/m", "f/fe/m", "f/1/k", "f/2/k", "f/fe/k", "f/1/mu", "f/2/mu"};
// Selector bytes wrap over this count.
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

using MemoryStorage = matter_testing::MemoryStorageDelegate;

// The input as objects: a selector byte (the key's index), a 16-bit length (high byte
// first), then the bytes.
void write_objects(MemoryStorage& storage, const uint8_t* data, size_t size) {
    size_t at = 0;
    // A record needs a selector byte and two length bytes.
    while (at + 3 <= size) {
        // The selector wraps: 13 picks kKeys[3], "f/3/m".
        const char* key = kKeys[data[at] % kKeyCount];
        // The length is big-endian, so 0x01 0x00 gives 256.
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        // A length past the input is clipped to what remains.
        if (length > size - at) length = size - at;
        // A later object under the same key replaces the earlier one.
        storage.values[key] = Bytes(data + at, data + at + length);
        at += length;
    }
}

// What one loaded fabric holds, as bytes, after checking its bounds.
Bytes describe(const FabricInfo& fabric) {
    vexo_check(fabric.GetFabricIndex() >= kMinValidFabricIndex && fabric.GetFabricIndex() <= kMaxValidFabricIndex);
    const CharSpan label = fabric.GetFabricLabel();
    vexo_check(label.size() <= FabricInfo::kFabricLabelMaxLengthInBytes, "a label past its bound");
    for (const ByteSpan cert : {fabric.GetNOC(), fabric.GetICAC(), fabric.GetRootCert()}) {
        vexo_check(cert.size() <= FabricInfo::kMaxCertificateLength, "a certificate past its bound");
    }
    // The serialised form lets two loads be compared with a single equality.
    Bytes out;
    auto add = [&out](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const FabricIndex index = fabric.GetFabricIndex();
    const FabricId fabric_id = fabric.GetFabricId();
    const NodeId node_id = fabric.GetNodeId();
    const VendorId vendor = fabric.GetVendorId();
    const uint64_t compressed = fabric.GetCompressedFabricId();
    add(&index, sizeof index);
    add(&fabric_id, sizeof fabric_id);
    add(&node_id, sizeof node_id);
    add(&vendor, sizeof vendor);
    add(&compressed, sizeof compressed);
    add(label.data(), label.size());
    for (const ByteSpan cert : {fabric.GetNOC(), fabric.GetICAC(), fabric.GetRootCert()}) add(cert.data(), cert.size());
    add(fabric.GetRootPublicKey().ConstBytes(), fabric.GetRootPublicKey().Length());
    // The buffer is zeroed, so a fabric without an IPK always contributes the same bytes.
    uint8_t ipk[FabricInfo::kIpkLength] = {};
    const bool has_ipk = fabric.GetOperationalIpk(ipk) == CHIP_NO_ERROR;
    // GetOperationalIpk, HasOperationalIpk and the epoch key's size must all agree.
    vexo_check(has_ipk == fabric.HasOperationalIpk());
    vexo_check(fabric.GetIpkEpochKey().size() == (has_ipk ? FabricInfo::kIpkLength : 0u));
    add(ipk, sizeof ipk);
    return out;
}

std::vector<Bytes> load(FabricTable& table, MemoryStorage& storage, Crypto::OperationalKeystore& keystore) {
    std::vector<Bytes> fabrics;
    // A failed Init yields no fabrics, so both loads then compare equal as empty.
    if (table.Init(&storage, &keystore) != CHIP_NO_ERROR) return fabrics;
    size_t count = 0;
    const FabricInfo* all = table.GetFabrics(count);
    vexo_check(count <= FabricTable::kMaxFabrics);
    // Only initialised entries are counted, and their number must match FabricCount.
    for (size_t i = 0; i < count; ++i) {
        if (all[i].IsInitialized()) fabrics.push_back(describe(all[i]));
    }
    vexo_check(fabrics.size() == table.FabricCount());
    // After a load, nothing may be left pending.
    vexo_check(table.GetPendingFabric() == nullptr && !table.HasPendingRootCert());
    return fabrics;
}

}  // namespace

void matter_fabric_records_feed(const uint8_t* data, size_t size) {
    // The RNG hook is installed only on the first call.
    static bool started = false;
    if (!started) {
        vexo_hal_random_init();
        uECC_set_rng(rng);
        started = true;
    }
    // The store is fresh for each input, so nothing carries over between inputs.
    MemoryStorage storage;
    write_objects(storage, data, size);
    Crypto::PersistentStorageOperationalKeystore keystore;
    vexo_check(keystore.Init(&storage) == CHIP_NO_ERROR);
    // The first load completes or drops a pending update ("f/<i>/mu"): the second finds
    // what the first left.
    FabricTable* table = new FabricTable();
    const std::vector<Bytes> first = load(*table, storage, keystore);
    for (const char* pending : {"f/1/mu", "f/2/mu"}) {
        // pending[2] is the digit in "f/1/mu" or "f/2/mu".
        const FabricIndex index = pending[2] == '1' ? 1 : 2;
        if (table->FindFabricWithIndex(index) != nullptr) {
            vexo_check(storage.values.count(pending) == 0, "a loaded fabric's pending update outlived the start");
        }
    }
    // Shutdown comes before Init reuses the same table.
    table->Shutdown();
    // This load reads the storage as the first load left it.
    const std::vector<Bytes> second = load(*table, storage, keystore);
    vexo_check(second == first, "a second load found other fabrics");
    table->Shutdown();
    delete table;

    static const uint8_t kMessage[] = {'s', 'i', 'g', 'm', 'a'};
    // These are the indices whose key names appear in kKeys.
    for (const FabricIndex index : {FabricIndex{1}, FabricIndex{2}, FabricIndex{0xFE}}) {
        Crypto::P256ECDSASignature signature;
        if (keystore.SignWithOpKeypair(index, ByteSpan(kMessage), signature) == CHIP_NO_ERROR) {
            // A signature that succeeds must have the raw length.
            vexo_check(signature.Length() == Crypto::kP256_ECDSA_Signature_Length_Raw);
        }
    }
    keystore.Finish();
}

}  // namespace fuzz
