/*
 * Creates test fabrics, encodes node certificates in a compact binary layout, and keeps one
 * operational key pair per fabric index so CASE code can sign with it and check peers. The layout
 * is a four-byte magic, then the fabric id and node id as 8-byte little-endian numbers, then each
 * CAT as a 4-byte word, then the 65-byte root public key and the 65-byte node public key. Add
 * generates the key and the certificate together. GetFabric, SignWithOperationalKey and
 * ValidatePeer then look entries up, and ValidatePeer parses the layout back.
 */
#include "matter_testing/case_credentials.h"

#include <string.h>

#include "core/check.h"

namespace matter_testing {

using namespace chip;

namespace {

constexpr uint8_t kMagic[4] = {'N', 'O', 'C', '1'};

// Writes the low n bytes of value, least significant first: Put(out, 0x0102, 2) appends 0x02 then
// 0x01. Get reads the same order back.
void Put(std::vector<uint8_t>& out, uint64_t value, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t Get(const uint8_t* at, size_t n) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

// Only the public half of the root key is kept; the key pair goes out of scope at return, so
// nothing here can sign as the root. IPK byte i is ipk_seed + i modulo 256, so seed 0xFE gives
// 0xFE, 0xFF, 0x00, 0x01 and onward.
TestFabric TestFabric::Make(FabricId fabric_id, uint8_t ipk_seed) {
    TestFabric fabric;
    fabric.fabric_id = fabric_id;
    Crypto::P256Keypair root;
    vexo_check(root.Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR);
    fabric.root_public_key = root.Pubkey();
    for (size_t i = 0; i < sizeof(fabric.ipk); ++i) fabric.ipk[i] = static_cast<uint8_t>(ipk_seed + i);
    return fabric;
}

std::vector<uint8_t> MakeTestNoc(const TestFabric& fabric, NodeId node_id, const CATValues& cats,
                                 const Crypto::P256PublicKey& node_key) {
    // Every slot of cats.values is written, adding 4 bytes per slot. ValidatePeer assumes these
    // words take 12 bytes when it locates the root key.
    std::vector<uint8_t> noc(kMagic, kMagic + sizeof(kMagic));
    Put(noc, fabric.fabric_id, 8);
    Put(noc, node_id, 8);
    for (uint32_t cat : cats.values) Put(noc, cat, 4);
    noc.insert(noc.end(), fabric.root_public_key.ConstBytes(), fabric.root_public_key.ConstBytes() + 65);
    noc.insert(noc.end(), node_key.ConstBytes(), node_key.ConstBytes() + 65);
    return noc;
}

TestCredentials::Entry& TestCredentials::Add(FabricIndex index, const TestFabric& fabric, NodeId node_id,
                                             const CATValues& cats) {
    // Entries live on the heap behind unique_ptr, so the returned reference stays valid when later
    // Adds grow mEntries. A repeated index is still appended, but Find returns the first match, so
    // the newer entry is never found.
    auto entry = std::make_unique<Entry>();
    entry->index = index;
    entry->fabric = fabric;
    entry->node_id = node_id;
    entry->cats = cats;
    entry->key = std::make_unique<Crypto::P256Keypair>();
    vexo_check(entry->key->Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR);
    // The certificate carries this entry's own public key, so the certificate and the signing key
    // stored here belong together.
    entry->noc = MakeTestNoc(fabric, node_id, cats, entry->key->Pubkey());
    mEntries.push_back(std::move(entry));
    return *mEntries.back();
}

TestCredentials::Entry* TestCredentials::Find(FabricIndex index) {
    for (auto& entry : mEntries) {
        if (entry->index == index) return entry.get();
    }
    return nullptr;
}

// i is a position in insertion order, not a fabric index; a position past the end fails, so
// callers can enumerate until an error. The output spans point into the entry's own vectors and
// stay valid only while the entry and its noc and icac are unchanged. Add never fills icac, so
// that span is empty unless a caller sets it through the returned Entry.
CHIP_ERROR TestCredentials::GetFabric(size_t i, Case::FabricCredentials& out) {
    VerifyOrReturnError(i < mEntries.size(), CHIP_ERROR_INVALID_ARGUMENT);
    const Entry& entry = *mEntries[i];
    out = Case::FabricCredentials();
    out.fabric_index = entry.index;
    out.fabric_id = entry.fabric.fabric_id;
    out.node_id = entry.node_id;
    out.root_public_key = entry.fabric.root_public_key;
    memcpy(out.ipk, entry.fabric.ipk, sizeof(out.ipk));
    out.noc = ByteSpan(entry.noc.data(), entry.noc.size());
    out.icac = ByteSpan(entry.icac.data(), entry.icac.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR TestCredentials::SignWithOperationalKey(FabricIndex fabric, ByteSpan message, Crypto::P256ECDSASignature& out) {
    // Counted before any check, so failed lookups and forced failures are counted too. An unknown
    // fabric reports not-found even while fail_signing is set.
    ++signatures;
    Entry* entry = Find(fabric);
    VerifyOrReturnError(entry != nullptr, CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(!fail_signing, CHIP_ERROR_INTERNAL);
    return entry->key->ECDSA_sign_msg(message.data(), message.size(), out);
}

CHIP_ERROR TestCredentials::ValidatePeer(FabricIndex fabric, ByteSpan peer_noc, ByteSpan peer_icac, NodeId& node_id,
                                         CATValues& cats, Crypto::P256PublicKey& peer_key) {
    (void)peer_icac;
    // Every call counts, rejected ones included; the intermediate certificate is not looked at.
    ++validations;
    Entry* entry = Find(fabric);
    VerifyOrReturnError(entry != nullptr, CHIP_ERROR_NOT_FOUND);
    // Checked before any field is read.
    VerifyOrReturnError(peer_noc.size() >= kTestNocLength && memcmp(peer_noc.data(), kMagic, sizeof(kMagic)) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t* at = peer_noc.data() + sizeof(kMagic);
    const FabricId fabric_id = Get(at, 8);
    const NodeId node = Get(at + 8, 8);
    // Skips the fabric id and node id (16 bytes) and three 4-byte CAT words (12 bytes). The peer
    // key follows the root key at root + 65.
    const uint8_t* root = at + 16 + 12;
    // Chained to this fabric's root, on its fabric id.
    VerifyOrReturnError(memcmp(root, entry->fabric.root_public_key.ConstBytes(), 65) == 0 &&
                            fabric_id == entry->fabric.fabric_id,
                        CHIP_ERROR_CERT_NOT_TRUSTED);
    // Trust is checked first, so a trusted certificate carrying kUndefinedNodeId reports the
    // wrong-type error.
    VerifyOrReturnError(node != kUndefinedNodeId, CHIP_ERROR_WRONG_CERT_TYPE);
    node_id = node;
    // CATs are read from offset 16, one 4-byte word per slot of CATValues::kSize.
    for (size_t i = 0; i < CATValues::kSize; ++i) cats.values[i] = static_cast<uint32_t>(Get(at + 16 + 4 * i, 4));
    uint8_t key[65];
    memcpy(key, root + 65, sizeof(key));
    peer_key = Crypto::P256PublicKey(key);
    return CHIP_NO_ERROR;
}

}  // namespace matter_testing
