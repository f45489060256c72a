// CASE's two roles against each other on fabrics of the test credentials: one session with
// the same keys on both ends and who each end is; the key schedule against the crypto
// library and the standard's destination id; every field of the three Sigma messages
// truncated or changed, a wrong IPK, bad signatures, certificates of another fabric or of
// another node; messages out of order and after the end.
#include "matter/secure_channel/case_session.h"

#include <gtest/gtest.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <tinycrypt/ecc.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/check.h"
#include "matter/credentials/chip_cert.h"
#include "matter_testing/bytes.h"
#include "matter_testing/case_credentials.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::Case;
using matter_testing::from_hex;
using matter_testing::TestCredentials;
using matter_testing::TestFabric;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Drives a Responder and an Initiator against each other on the simulated board and checks the
// outcome, the message flow and each side's failure kind. World pairs a device and a controller
// credentials delegate on one test fabric. Pump carries each Output from one role to the other,
// optionally tampered with, until nothing is sent; Flow renders the exchange as opcodes and status
// codes such as "30 31 32 S0/0". A small TLV walker edits a message's top-level elements in place,
// key derivations are compared with mbedtls HKDF, and a delegate built on real operational
// certificates exercises chain validation. tinycrypt_random feeds tinycrypt from the DRBG,
// returning the size on success and 0 on failure.
int tinycrypt_random(uint8_t* dest, unsigned size) {
    return Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Runs `body` on the simulated CPU with the random generator, as the platform sets it up.
simtest::Outcome RunOnBoard(const std::function<void()>& body) {
    // Kept in a static so the lambda passed to simtest::run needs no capture; each call replaces
    // it.
    static std::function<void()> saved;
    saved = body;
    return simtest::run([] {
        // Each run starts the board's random source and hooks tinycrypt to the DRBG before any key
        // is made.
        vexo_hal_random_init();
        uECC_set_rng(tinycrypt_random);
        // Counts are shared by every session, so each test starts them at zero; counts checked at
        // a test's end include every World in it.
        ResetStatistics();
        saved();
    });
}

// The fabric id and device node id are also the ones in the destination id test vector below.
constexpr FabricId kFabricId = 0x2906C908D115D362ull;
constexpr NodeId kDeviceNode = 0xCD5544AA7B13EF14ull;
constexpr NodeId kControllerNode = 0x000000000001B669ull;
constexpr FabricIndex kDeviceFabricIndex = 2;
constexpr FabricIndex kControllerFabricIndex = 1;
// Both session ids are nonzero, which Responder::Init requires.
constexpr uint16_t kDeviceSessionId = 0x3001;
constexpr uint16_t kControllerSessionId = 0x8001;

SessionParameters Params(uint32_t idle, uint32_t active) {
    SessionParameters p;
    p.idle_interval_ms.SetValue(idle);
    p.active_interval_ms.SetValue(active);
    return p;
}
// The two ends use different idle intervals, so each can tell it received the other's parameters.
const SessionParameters kDeviceParams = Params(500, 300);
const SessionParameters kControllerParams = Params(5000, 300);

// Only the controller's NOC carries CATs, so the responder should see these and the initiator
// none.
CATValues ControllerCats() {
    CATValues cats;
    cats.values[0] = 0x00010001;
    cats.values[1] = 0xABCD0002;
    return cats;
}

// The device and a controller on one fabric (each with its own fabric index).
struct World {
    // One fabric, so one root and one IPK, which the device and the controller hold under
    // different local indices, 2 and 1.
    TestFabric fabric = TestFabric::Make(kFabricId, 0x40);
    TestCredentials device;
    TestCredentials controller;
    std::unique_ptr<Responder> responder = std::make_unique<Responder>();
    std::unique_ptr<Initiator> initiator = std::make_unique<Initiator>();
    World() {
        device.Add(kDeviceFabricIndex, fabric, kDeviceNode);
        controller.Add(kControllerFabricIndex, fabric, kControllerNode, ControllerCats());
    }
    // Another `peer` makes the initiator compute a destination id for a node the device is not,
    // which none of the device's fabrics matches.
    void Init(NodeId peer = kDeviceNode) {
        ASSERT_EQ(responder->Init(device, kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
        ASSERT_EQ(initiator->Init(controller, kControllerFabricIndex, peer, kControllerSessionId, kControllerParams),
                  CHIP_NO_ERROR);
    }
};

// One message as it went, and from whom.
struct Sent {
    Role from = Role::kInitiator;
    uint8_t opcode = 0;
    // True for a StatusReport: `report` then holds its codes and `payload` stays empty.
    bool status = false;
    StatusReport report;
    Bytes payload;
};

// Runs the exchange from the initiator's Sigma1 until nobody has anything to send.
// `tamper` may change a message before it is delivered.
std::vector<Sent> Pump(Initiator& initiator, Responder& responder, const std::function<void(Sent&)>& tamper = nullptr) {
    std::vector<Sent> sent;
    // One Output is reused; each delivery overwrites it with the receiver's answer.
    auto out = std::make_unique<Output>();
    initiator.Start(*out);
    Role from = Role::kInitiator;
    // The loop ends when a receiver answers with nothing: after any status report, including the
    // responder's final success report handled by the initiator.
    while (out->kind != Output::Kind::kNothing) {
        Sent next;
        next.from = from;
        next.status = out->kind == Output::Kind::kStatusReport;
        next.opcode = static_cast<uint8_t>(out->opcode);
        next.report = out->status;
        next.payload.assign(out->payload, out->payload + out->length);
        // Tampering comes before recording, so `sent` holds what was actually delivered.
        if (tamper) tamper(next);
        sent.push_back(next);
        // Messages alternate strictly, since each side answers only the message just received.
        Session& receiver = from == Role::kInitiator ? static_cast<Session&>(responder) : initiator;
        if (next.status) {
            receiver.HandleStatusReport(next.report, *out);
        } else {
            receiver.HandleMessage(next.opcode, ByteSpan(next.payload.data(), next.payload.size()), *out);
        }
        from = from == Role::kInitiator ? Role::kResponder : Role::kInitiator;
    }
    return sent;
}

std::string Flow(const std::vector<Sent>& sent) {
    std::string text;
    for (const Sent& s : sent) {
        char item[24];
        if (s.status) {
            // A report appears as S<general>/<protocol>: S0/0 is success, and S1/2 and S1/1 are
            // the failure statuses seen in these tests.
            snprintf(item, sizeof item, "S%u/%u ", static_cast<unsigned>(s.report.general_code),
                     static_cast<unsigned>(s.report.protocol_code));
        } else {
            // Other messages appear as their opcode in two hex digits; 30, 31 and 32 are Sigma1,
            // Sigma2 and Sigma3.
            snprintf(item, sizeof item, "%02x ", static_cast<unsigned>(s.opcode));
        }
        text += item;
    }
    // Drops the trailing space.
    if (!text.empty()) text.pop_back();
    return text;
}

std::string Hex(const uint8_t* data, size_t size) { return to_hex(data, size); }

// ---- A small TLV walker over a message's top-level elements, to change them in place.

struct Element {
    uint8_t tag = 0;
    size_t start = 0;       // the control byte
    size_t value = 0;       // the first byte of the value (of a byte string: its bytes)
    size_t end = 0;         // one past the element
    size_t length_size = 0; // byte strings: the size of the length field
};

// The elements of the anonymous structure `message` is (context tags only).
std::vector<Element> Walk(const Bytes& message) {
    std::vector<Element> found;
    size_t at = 1;  // after the structure's control byte
    // The walk stops at the outer 0x18. A top-level element cannot start with that byte, because a
    // context-tagged control byte has 0x20 set.
    while (at < message.size() && message[at] != 0x18) {
        Element e;
        e.start = at;
        const uint8_t control = message[at++];
        // The top three bits 001 mean a one-byte context tag, which is the next byte.
        EXPECT_EQ(control & 0xE0, 0x20) << "a context tag";
        e.tag = message[at++];
        const uint8_t type = control & 0x1F;
        // Unsigned integers are types 0x04 to 0x07, of 1 << (type - 4) bytes; the session id's 25
        // control byte is type 0x05, two bytes.
        if (type >= 0x04 && type <= 0x07) {
            e.value = at;
            at += size_t{1} << (type - 0x04);
        } else if (type >= 0x10 && type <= 0x13) {
            // Byte strings are types 0x10 to 0x13, with a little-endian length of 1, 2, 4 or 8
            // bytes; 3104 2c01 gives 0x012c, which is 300.
            e.length_size = size_t{1} << (type - 0x10);
            size_t length = 0;
            for (size_t i = 0; i < e.length_size; ++i) length |= static_cast<size_t>(message[at + i]) << (8 * i);
            at += e.length_size;
            e.value = at;
            at += length;
        } else if (type == 0x15) {
            e.value = at;
            int depth = 1;
            // Session parameters: context-tagged unsigned integers only.
            while (depth > 0) {
                const uint8_t c = message[at++];
                if (c == 0x18) {
                    --depth;
                    continue;
                }
                // Skips the inner tag byte plus the integer its type sizes; for 2501 8813 that is
                // 1 + 2 bytes after the control byte.
                at += 1 + (size_t{1} << ((c & 0x1F) - 0x04));
            }
        } else {
            // Any other type stops the walk and fails the test, since the Sigma messages use no
            // other type at top level.
            ADD_FAILURE() << "type " << static_cast<int>(type);
            break;
        }
        e.end = at;
        found.push_back(e);
    }
    return found;
}

const Element* Find(const std::vector<Element>& elements, uint8_t tag) {
    for (const Element& e : elements) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

// The byte string of `tag` one byte shorter (its length field adjusted).
void Truncate(Bytes& message, uint8_t tag) {
    const auto elements = Walk(message);
    const Element* e = Find(elements, tag);
    ASSERT_NE(e, nullptr);
    ASSERT_GT(e->length_size, 0u);
    // One less than the value's length, so a random of 32 bytes becomes 31.
    size_t length = e->end - e->value - 1;
    // The length field starts two bytes into the element, after the control and tag bytes.
    for (size_t i = 0; i < e->length_size; ++i) message[e->start + 2 + i] = static_cast<uint8_t>(length >> (8 * i));
    // The value's last byte is removed; everything after it shifts left by one.
    message.erase(message.begin() + static_cast<long>(e->end - 1));
}

// One byte of the value of `tag` XORed with 0x01 (`offset` from its start).
void Flip(Bytes& message, uint8_t tag, size_t offset = 0) {
    const auto elements = Walk(message);
    const Element* e = Find(elements, tag);
    ASSERT_NE(e, nullptr);
    // Offset 0 is the first value byte. For a 65-byte key, offset 64 is the point's last byte,
    // which the tests change to move the key off the curve.
    message[e->value + offset] ^= 0x01;
}

void Remove(Bytes& message, uint8_t tag) {
    const auto elements = Walk(message);
    const Element* e = Find(elements, tag);
    ASSERT_NE(e, nullptr);
    // The whole element goes, from its control byte to its end.
    message.erase(message.begin() + static_cast<long>(e->start), message.begin() + static_cast<long>(e->end));
}

void Duplicate(Bytes& message, uint8_t tag) {
    const auto elements = Walk(message);
    const Element* e = Find(elements, tag);
    ASSERT_NE(e, nullptr);
    const Bytes copy(message.begin() + static_cast<long>(e->start), message.begin() + static_cast<long>(e->end));
    // The copy is placed right after the original, so the tag appears twice in a row.
    message.insert(message.begin() + static_cast<long>(e->end), copy.begin(), copy.end());
}

// An element inserted before the end of the structure.
void Append(Bytes& message, const Bytes& element) { message.insert(message.end() - 1, element.begin(), element.end()); }

// ---- The two roles against each other

TEST(CaseSession, TheTwoRolesEstablishOneSessionWithTheSameKeysAndKnowWhoTheOtherIs) {
    EXPECT_SIM_OK(RunOnBoard([] {
        World w;
        w.Init();
        const auto sent = Pump(*w.initiator, *w.responder);
        // Sigma1, Sigma2 and Sigma3, then the responder's success report, to which the initiator
        // answers nothing.
        EXPECT_EQ(Flow(sent), "30 31 32 S0/0");
        ASSERT_TRUE(w.responder->IsEstablished());
        ASSERT_TRUE(w.initiator->IsEstablished());
        const EstablishedSession& r = w.responder->GetEstablishedSession();
        const EstablishedSession& i = w.initiator->GetEstablishedSession();
        EXPECT_EQ(Hex(r.keys.i2r_key, 16), Hex(i.keys.i2r_key, 16));
        EXPECT_EQ(Hex(r.keys.r2i_key, 16), Hex(i.keys.r2i_key, 16));
        EXPECT_EQ(Hex(r.keys.attestation_challenge, 16), Hex(i.keys.attestation_challenge, 16));
        // The two directions use different keys.
        EXPECT_NE(Hex(r.keys.i2r_key, 16), Hex(r.keys.r2i_key, 16));

        EXPECT_EQ(r.role, Role::kResponder);
        EXPECT_EQ(r.local_session_id, kDeviceSessionId);
        EXPECT_EQ(r.peer_session_id, kControllerSessionId);
        EXPECT_EQ(r.fabric_index, kDeviceFabricIndex);
        EXPECT_EQ(r.local_node_id, kDeviceNode);
        EXPECT_EQ(r.peer_node_id, kControllerNode);
        EXPECT_TRUE(r.peer_cats == ControllerCats());
        EXPECT_TRUE(r.peer_session_params == kControllerParams);

        EXPECT_EQ(i.role, Role::kInitiator);
        EXPECT_EQ(i.local_session_id, kControllerSessionId);
        EXPECT_EQ(i.peer_session_id, kDeviceSessionId);
        EXPECT_EQ(i.fabric_index, kControllerFabricIndex);
        EXPECT_EQ(i.local_node_id, kControllerNode);
        EXPECT_EQ(i.peer_node_id, kDeviceNode);
        // The device's NOC carries no CATs.
        EXPECT_TRUE(i.peer_cats == CATValues());
        EXPECT_TRUE(i.peer_session_params == kDeviceParams);

        // Each end checked the other's certificates once and signed once.
        EXPECT_EQ(w.device.validations, 1u);
        EXPECT_EQ(w.controller.validations, 1u);
        EXPECT_EQ(w.device.signatures, 1u);
        EXPECT_EQ(w.controller.signatures, 1u);
        // Both counts come from the per-role statistics that RunOnBoard resets.
        EXPECT_EQ(chip::Case::GetStatistics(Role::kResponder).established, 1u);
        EXPECT_EQ(chip::Case::GetStatistics(Role::kInitiator).established, 1u);

        // A second handshake gives other keys (fresh randoms and ephemeral keys).
        World again;
        again.Init();
        Pump(*again.initiator, *again.responder);
        ASSERT_TRUE(again.responder->IsEstablished());
        EXPECT_NE(Hex(again.responder->GetEstablishedSession().keys.i2r_key, 16), Hex(r.keys.i2r_key, 16));
    }));
}

TEST(CaseSession, TheResponderFindsItsFabricAmongSeveralAndTheSigmaMessagesHaveTheirLayout) {
    EXPECT_SIM_OK(RunOnBoard([] {
        World w;
        // Two other fabrics before the one asked for.
        w.device.Add(5, TestFabric::Make(0x1111, 0x10), 0x55);
        w.device.Add(6, TestFabric::Make(kFabricId, 0x20), kDeviceNode);  // same ids, another root and IPK
        w.Init();
        const auto sent = Pump(*w.initiator, *w.responder);
        ASSERT_EQ(Flow(sent), "30 31 32 S0/0");
        // The device's own index for the fabric the destination id named, not 5 or 6.
        EXPECT_EQ(w.responder->GetEstablishedSession().fabric_index, kDeviceFabricIndex);

        // Sigma1: random, session id, destination id, ephemeral key, the session parameters.
        auto e1 = Walk(sent[0].payload);
        ASSERT_EQ(e1.size(), 5u);
        const uint8_t tags1[] = {1, 2, 3, 4, 5};
        // Tag 5, the parameters structure, is not length-checked here.
        const size_t lengths1[] = {32, 2, 32, 65};
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(e1[k].tag, tags1[k]);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(e1[k].end - e1[k].value, lengths1[k]) << "tag " << k + 1;
        // The two value bytes read in little-endian order.
        EXPECT_EQ(sent[0].payload[e1[1].value] | sent[0].payload[e1[1].value + 1] << 8, kControllerSessionId);
        EXPECT_EQ(sent[0].payload[e1[3].value], 0x04) << "an uncompressed point";
        // The destination id is the standard's HMAC over this Sigma1's random.
        Sigma1 sigma1;
        ASSERT_EQ(Decode(ByteSpan(sent[0].payload.data(), sent[0].payload.size()), sigma1), CHIP_NO_ERROR);
        uint8_t expected[32];
        // Recomputed from the fabric the device holds and this Sigma1's random, it must equal what
        // the initiator sent.
        ASSERT_EQ(ComputeDestinationId(w.fabric.ipk, sigma1.initiator_random, w.fabric.root_public_key, kFabricId, kDeviceNode,
                                       expected),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Hex(sigma1.destination_id, 32), Hex(expected, 32));
        // The initiator does not ask to resume.
        EXPECT_FALSE(sigma1.has_resumption_id);

        // Sigma2: random, session id, ephemeral key, the encrypted part, the parameters.
        auto e2 = Walk(sent[1].payload);
        ASSERT_EQ(e2.size(), 5u);
        // Tags 1 to 5 in order, as in Sigma1, but with the key at tag 3 and the encrypted part at
        // tag 4.
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(e2[k].tag, k + 1);
        EXPECT_EQ(e2[0].end - e2[0].value, 32u);
        EXPECT_EQ(sent[1].payload[e2[1].value] | sent[1].payload[e2[1].value + 1] << 8, kDeviceSessionId);
        EXPECT_EQ(e2[2].end - e2[2].value, 65u);
        // TBEData2: the NOC (TLV header 3 bytes), the signature, the resumption id, and
        // the structure's two bytes, with the MIC.
        EXPECT_EQ(e2[3].end - e2[3].value, 2 + (3 + matter_testing::kTestNocLength) + (3 + 64) + (3 + 16) + 16);

        // Sigma3: the encrypted part alone: the NOC, the signature, no resumption id.
        auto e3 = Walk(sent[2].payload);
        // Only the encrypted part; Sigma3 carries no random, key or parameters.
        ASSERT_EQ(e3.size(), 1u);
        EXPECT_EQ(e3[0].tag, 1u);
        // This is 19 bytes shorter than Sigma2's part, the size of the resumption id element.
        EXPECT_EQ(e3[0].end - e3[0].value, 2 + (3 + matter_testing::kTestNocLength) + (3 + 64) + 16);
    }));
}

// ---- The key schedule

std::string HkdfOfLibrary(const Bytes& secret, const Bytes& salt, const std::string& info, size_t length) {
    Bytes out(length);
    // HKDF-SHA256 from the library, with the given salt and info, is the reference that the code's
    // derivations must equal.
    EXPECT_EQ(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt.data(), salt.size(), secret.data(),
                           secret.size(), reinterpret_cast<const uint8_t*>(info.data()), info.size(), out.data(), length),
              0);
    return to_hex(out.data(), out.size());
}

TEST(CaseKeys, TheDestinationIdIsTheStandardsTestVector) {
    EXPECT_SIM_OK(RunOnBoard([] {
        // Fixed inputs and a fixed expected output; the fabric and node ids are kFabricId and
        // kDeviceNode.
        const Bytes root = from_hex(
            "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e930277b4d9fbede8a052686bfacfa");
        const Bytes ipk = from_hex("9bc61cd9c62a2df6d64dfcaa9dc472d4");
        const Bytes random = from_hex("7e171231568dfa17206b3accf8faec2f4d21b580113196f47c7c4deb810a73dc");
        uint8_t ipk_array[16];
        uint8_t random_array[32];
        uint8_t root_array[65];
        memcpy(ipk_array, ipk.data(), 16);
        memcpy(random_array, random.data(), 32);
        memcpy(root_array, root.data(), 65);
        uint8_t out[32];
        // The inputs are copied into arrays because ComputeDestinationId takes fixed-size arrays.
        ASSERT_EQ(ComputeDestinationId(ipk_array, random_array, Crypto::P256PublicKey(root_array), 0x2906C908D115D362ull,
                                       0xCD5544AA7B13EF14ull, out),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Hex(out, 32), "dc35dd5fc9134cc5544538c9c3fc4297c1ec3370c839136a80e10796451d4c53");
    }));
}

TEST(CaseKeys, TheSigmaKeysAndTheSessionKeysAreHkdfOverTheStandardsSalts) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Bytes secret(32), ipk(16), random(32), eph(65), hash(32);
        // Each input has its own pattern, so a swapped or missing part of a salt changes the
        // result.
        for (size_t i = 0; i < 32; ++i) secret[i] = static_cast<uint8_t>(0xA0 + i);
        for (size_t i = 0; i < 16; ++i) ipk[i] = static_cast<uint8_t>(0x10 + i);
        for (size_t i = 0; i < 32; ++i) random[i] = static_cast<uint8_t>(0x30 + i);
        for (size_t i = 0; i < 65; ++i) eph[i] = static_cast<uint8_t>(0x50 + i);
        for (size_t i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(0xE0 - i);
        uint8_t ipk_a[16], random_a[32], eph_a[65], hash_a[32];
        memcpy(ipk_a, ipk.data(), 16);
        memcpy(random_a, random.data(), 32);
        memcpy(eph_a, eph.data(), 65);
        memcpy(hash_a, hash.data(), 32);
        const ByteSpan s(secret.data(), secret.size());

        uint8_t key[16];
        ASSERT_EQ(DeriveSigma2Key(s, ipk_a, random_a, eph_a, hash_a, key), CHIP_NO_ERROR);
        // Sigma2's salt is the IPK, the responder's random, the responder's ephemeral key and the
        // transcript hash, in that order.
        EXPECT_EQ(Hex(key, 16), HkdfOfLibrary(secret, matter_testing::cat({ipk, random, eph, hash}), "Sigma2", 16));
        ASSERT_EQ(DeriveSigma3Key(s, ipk_a, hash_a, key), CHIP_NO_ERROR);
        // Sigma3's salt is the IPK and the hash only.
        EXPECT_EQ(Hex(key, 16), HkdfOfLibrary(secret, matter_testing::cat({ipk, hash}), "Sigma3", 16));
        SessionKeys keys;
        ASSERT_EQ(DeriveSessionKeys(s, ipk_a, hash_a, keys), CHIP_NO_ERROR);
        // 48 bytes split into three 16-byte keys, which are hex characters 0-31, 32-63 and 64-95.
        const std::string all = HkdfOfLibrary(secret, matter_testing::cat({ipk, hash}), "SessionKeys", 48);
        EXPECT_EQ(Hex(keys.i2r_key, 16), all.substr(0, 32));
        EXPECT_EQ(Hex(keys.r2i_key, 16), all.substr(32, 32));
        EXPECT_EQ(Hex(keys.attestation_challenge, 16), all.substr(64, 32));
    }));
}

TEST(CaseKeys, TheEncryptedPartsUseTheirOwnNonceAndAChangedByteDoesNotDecrypt) {
    EXPECT_SIM_OK(RunOnBoard([] {
        uint8_t key[16];
        for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
        // A small TLV structure used as the plaintext; its content does not matter.
        const Bytes plain = from_hex("1530010401020304 18");
        uint8_t sealed2[64], sealed3[64], opened[64];
        MutableByteSpan s2(sealed2), s3(sealed3);
        ASSERT_EQ(EncryptTbeData(Sealed::kSigma2, key, ByteSpan(plain.data(), plain.size()), s2), CHIP_NO_ERROR);
        ASSERT_EQ(EncryptTbeData(Sealed::kSigma3, key, ByteSpan(plain.data(), plain.size()), s3), CHIP_NO_ERROR);
        // Sealing adds the 16-byte MIC and nothing else.
        ASSERT_EQ(s2.size(), plain.size() + 16);
        // The same key and plaintext give different ciphertext, because the two parts use
        // different nonces.
        EXPECT_NE(Hex(s2.data(), s2.size()), Hex(s3.data(), s3.size()));
        MutableByteSpan o(opened);
        ASSERT_EQ(DecryptTbeData(Sealed::kSigma2, key, s2, o), CHIP_NO_ERROR);
        EXPECT_EQ(Hex(o.data(), o.size()), to_hex(plain.data(), plain.size()));
        // The other part's nonce, a changed byte of the text or of the MIC: refused.
        MutableByteSpan o3(opened);
        EXPECT_EQ(DecryptTbeData(Sealed::kSigma3, key, s2, o3), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        // Byte 0 lies in the ciphertext and the last byte in the MIC.
        for (size_t at : {size_t{0}, s2.size() - 1}) {
            sealed2[at] ^= 0x80;
            MutableByteSpan ot(opened);
            EXPECT_EQ(DecryptTbeData(Sealed::kSigma2, key, s2, ot), CHIP_ERROR_INTEGRITY_CHECK_FAILED) << at;
            // Restored so each iteration changes only one byte.
            sealed2[at] ^= 0x80;
        }
    }));
}

// ---- What ends an attempt

constexpr StatusReport kInvalid = kInvalidParameter;

struct TamperCase {
    const char* name;
    uint8_t message;  // 0: Sigma1, 1: Sigma2, 2: Sigma3
    std::function<void(Bytes&)> change;
    // The expected Flow of the whole exchange.
    const char* flow;
    // The failure each side should end with; the side that did not refuse sees kPeerStatus from
    // the report it receives.
    Failure responder;
    Failure initiator;
};

TEST(CaseSession, EverySigmaFieldTruncatedOrChangedEndsTheAttemptWithAFailureStatus) {
    EXPECT_SIM_OK(RunOnBoard([] {
        // Context tag 9 as a three-byte string, a tag Sigma1 does not know.
        const Bytes unknown_tag = from_hex("3009 03 010203");
        // Truncations and missing or repeated tags fail decoding, and a changed random or
        // destination id fails the destination id match with S1/1. Changes to Sigma2 or Sigma3
        // that still decode fail decryption, because the key or MIC no longer fits.
        const std::vector<TamperCase> cases = {
            // Sigma1: the responder refuses it.
            {"initiatorRandom short", 0, [](Bytes& m) { Truncate(m, 1); }, "30 S1/2", Failure::kInvalidValue, Failure::kPeerStatus},
            {"initiatorRandom changed", 0, [](Bytes& m) { Flip(m, 1); }, "30 S1/1", Failure::kNoSharedRoot, Failure::kPeerStatus},
            {"initiatorSessionId missing", 0, [](Bytes& m) { Remove(m, 2); }, "30 S1/2", Failure::kMalformedMessage, Failure::kPeerStatus},
            {"destinationId short", 0, [](Bytes& m) { Truncate(m, 3); }, "30 S1/2", Failure::kInvalidValue, Failure::kPeerStatus},
            {"destinationId changed", 0, [](Bytes& m) { Flip(m, 3, 31); }, "30 S1/1", Failure::kNoSharedRoot, Failure::kPeerStatus},
            {"destinationId missing", 0, [](Bytes& m) { Remove(m, 3); }, "30 S1/2", Failure::kMalformedMessage, Failure::kPeerStatus},
            {"initiatorEphPubKey short", 0, [](Bytes& m) { Truncate(m, 4); }, "30 S1/2", Failure::kInvalidValue, Failure::kPeerStatus},
            {"initiatorEphPubKey off the curve", 0, [](Bytes& m) { Flip(m, 4, 64); }, "30 S1/2", Failure::kInvalidValue, Failure::kPeerStatus},
            {"initiatorEphPubKey repeated", 0, [](Bytes& m) { Duplicate(m, 4); }, "30 S1/2", Failure::kMalformedMessage, Failure::kPeerStatus},
            {"resumptionID without its MIC", 0, [](Bytes& m) { Append(m, from_hex("3006 10 00112233445566778899aabbccddeeff")); },
             "30 S1/2", Failure::kInvalidValue, Failure::kPeerStatus},
            {"resumptionID short", 0,
             [](Bytes& m) { Append(m, from_hex("3006 0f 00112233445566778899aabbccddee 3007 10 00112233445566778899aabbccddeeff")); },
             "30 S1/2", Failure::kInvalidValue, Failure::kPeerStatus},
            {"bytes after the structure", 0, [](Bytes& m) { m.push_back(0x18); }, "30 S1/2", Failure::kMalformedMessage, Failure::kPeerStatus},
            // Sigma2: the initiator refuses it.
            {"responderRandom short", 1, [](Bytes& m) { Truncate(m, 1); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kInvalidValue},
            {"responderRandom changed", 1, [](Bytes& m) { Flip(m, 1); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kDecryptionFailed},
            {"responderSessionId missing", 1, [](Bytes& m) { Remove(m, 2); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kMalformedMessage},
            {"responderEphPubKey short", 1, [](Bytes& m) { Truncate(m, 3); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kInvalidValue},
            {"responderEphPubKey off the curve", 1, [](Bytes& m) { Flip(m, 3, 64); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kInvalidValue},
            {"encrypted2 short", 1, [](Bytes& m) { Truncate(m, 4); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kDecryptionFailed},
            {"encrypted2 changed", 1, [](Bytes& m) { Flip(m, 4, 10); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kDecryptionFailed},
            {"encrypted2's MIC changed", 1, [](Bytes& m) { Flip(m, 4, Walk(m)[3].end - Walk(m)[3].value - 1); }, "30 31 S1/2",
             Failure::kPeerStatus, Failure::kDecryptionFailed},
            {"encrypted2 missing", 1, [](Bytes& m) { Remove(m, 4); }, "30 31 S1/2", Failure::kPeerStatus, Failure::kMalformedMessage},
            // Sigma3: the responder refuses it.
            {"encrypted3 short", 2, [](Bytes& m) { Truncate(m, 1); }, "30 31 32 S1/2", Failure::kDecryptionFailed, Failure::kPeerStatus},
            {"encrypted3 changed", 2, [](Bytes& m) { Flip(m, 1, 3); }, "30 31 32 S1/2", Failure::kDecryptionFailed, Failure::kPeerStatus},
            {"encrypted3 missing", 2, [](Bytes& m) { Remove(m, 1); }, "30 31 32 S1/2", Failure::kMalformedMessage, Failure::kPeerStatus},
            {"encrypted3 of 16 bytes", 2, [](Bytes& m) { m = from_hex("1530011000112233445566778899aabbccddeeff18"); }, "30 31 32 S1/2",
             Failure::kInvalidValue, Failure::kPeerStatus},
        };
        for (const TamperCase& c : cases) {
            SCOPED_TRACE(c.name);
            World w;
            w.Init();
            uint8_t index = 0;
            const auto sent = Pump(*w.initiator, *w.responder, [&](Sent& s) {
                // Only non-status messages are counted, so 0, 1 and 2 are Sigma1, Sigma2 and
                // Sigma3; the post-increment makes the first one 0.
                if (!s.status && index++ == c.message) c.change(s.payload);
            });
            EXPECT_EQ(Flow(sent), c.flow);
            // Both sides end failed: the refusing side directly, the other side on the failure
            // report it receives.
            EXPECT_EQ(w.responder->GetState(), State::kFailed);
            EXPECT_EQ(w.initiator->GetState(), State::kFailed);
            EXPECT_EQ(static_cast<int>(w.responder->GetFailure()), static_cast<int>(c.responder));
            EXPECT_EQ(static_cast<int>(w.initiator->GetFailure()), static_cast<int>(c.initiator));
        }
        // An unknown element is skipped: the attempt goes on.
        World w;
        w.Init();
        uint8_t index = 0;
        const auto sent = Pump(*w.initiator, *w.responder, [&](Sent& s) {
            if (!s.status && index++ == 0) {
                Append(s.payload, unknown_tag);
            }
        });
        // The responder hashed what it got, the initiator what it sent: Sigma2 does not
        // decrypt for the initiator.
        EXPECT_EQ(Flow(sent), "30 31 S1/2");
        EXPECT_EQ(static_cast<int>(w.initiator->GetFailure()), static_cast<int>(Failure::kDecryptionFailed));
        (void)kInvalid;
    }));
}

TEST(CaseSession, TheLongestCertificatesFitTheMessagesAndALongerOneEndsTheAttempt) {
    EXPECT_SIM_OK(RunOnBoard([] {
        World w;
        for (TestCredentials* node : {&w.device, &w.controller}) {
            auto* e = node->Find(node == &w.device ? kDeviceFabricIndex : kControllerFabricIndex);
            // The NOC is padded to the maximum certificate length and the ICAC is made that long;
            // the exchange must still succeed.
            e->noc.resize(kMaxCertificateLength, 0xEE);
            e->icac.assign(kMaxCertificateLength, 0x1C);
        }
        w.Init();
        const auto sent = Pump(*w.initiator, *w.responder);
        EXPECT_EQ(Flow(sent), "30 31 32 S0/0");
        ASSERT_EQ(sent.size(), 4u);
        // Sigma2 carries the responder's maximal certificates plus a resumption id, and it still
        // fits the message limit.
        EXPECT_LE(sent[1].payload.size(), kMaxMessageLength);

        // A NOC one byte longer cannot be sent: the responder ends the attempt.
        World longer;
        // One byte over the maximum: Encode(TbsData) refuses it, sealing fails, and the responder
        // reports kInternal.
        longer.device.Find(kDeviceFabricIndex)->noc.resize(kMaxCertificateLength + 1, 0xEE);
        longer.Init();
        EXPECT_EQ(Flow(Pump(*longer.initiator, *longer.responder)), "30 S1/2");
        EXPECT_EQ(static_cast<int>(longer.responder->GetFailure()), static_cast<int>(Failure::kInternal));
    }));
}

TEST(CaseSession, ASigma1AskingToResumeIsAnsweredWithAFullSigma2AndAFreshResumptionId) {
    EXPECT_SIM_OK(RunOnBoard([] {
        World w;
        w.Init();
        auto out = std::make_unique<Output>();
        w.initiator->Start(*out);
        Bytes sigma1(out->payload, out->payload + out->length);
        // Both resumption elements are present, so the pairing check passes; only the responder is
        // exercised here.
        Append(sigma1, from_hex("3006 10 00112233445566778899aabbccddeeff 3007 10 0f0e0d0c0b0a09080706050403020100"));
        w.responder->HandleMessage(0x30, ByteSpan(sigma1.data(), sigma1.size()), *out);
        ASSERT_EQ(out->kind, Output::Kind::kMessage);
        // The answer is a full Sigma2, opcode 0x31.
        EXPECT_EQ(static_cast<int>(out->opcode), 0x31);
        EXPECT_EQ(w.responder->GetState(), State::kAwaitingSigma3);
        EXPECT_EQ(chip::Case::GetStatistics(Role::kResponder).resumptions_declined, 1u);
        Sigma2 sigma2;
        EXPECT_EQ(Decode(out->Payload(), sigma2), CHIP_NO_ERROR);
    }));
}

TEST(CaseSession, WrongIpkBadSignaturesAndCertificatesOfAnotherFabricOrNodeEndTheAttempt) {
    EXPECT_SIM_OK(RunOnBoard([] {
        struct Case {
            const char* name;
            std::function<void(World&)> setup;
            NodeId peer;
            const char* flow;
            Failure responder;
            Failure initiator;
        };
        const TestFabric other = TestFabric::Make(kFabricId, 0x40);  // same ids and IPK, another root
        // A changed IPK or another peer node changes the destination id (S1/1). A signing key
        // other than the NOC's fails the signature check, and a NOC of another fabric or node
        // fails validation. A signing error is internal.
        const std::vector<Case> cases = {
            {"the initiator's IPK is another", [](World& w) { w.controller.Find(kControllerFabricIndex)->fabric.ipk[0] ^= 1; },
             kDeviceNode, "30 S1/1", Failure::kNoSharedRoot, Failure::kPeerStatus},
            {"the initiator asks for another node", [](World&) {}, kDeviceNode + 1, "30 S1/1", Failure::kNoSharedRoot,
             Failure::kPeerStatus},
            {"the initiator signs with a key its NOC does not name",
             [](World& w) { vexo_check(w.controller.Find(kControllerFabricIndex)->key->Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR); },
             kDeviceNode, "30 31 32 S1/2", Failure::kBadSignature, Failure::kPeerStatus},
            {"the responder signs with a key its NOC does not name",
             [](World& w) { vexo_check(w.device.Find(kDeviceFabricIndex)->key->Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR); },
             kDeviceNode, "30 31 S1/2", Failure::kPeerStatus, Failure::kBadSignature},
            {"the initiator's NOC is of another fabric",
             [&other](World& w) {
                 auto* e = w.controller.Find(kControllerFabricIndex);
                 // Issued for the controller's own key, but under the other fabric.
                 e->noc = matter_testing::MakeTestNoc(other, kControllerNode, CATValues(), e->key->Pubkey());
             },
             kDeviceNode, "30 31 32 S1/2", Failure::kUntrustedPeer, Failure::kPeerStatus},
            {"the responder's NOC is of another fabric",
             [&other](World& w) {
                 auto* e = w.device.Find(kDeviceFabricIndex);
                 e->noc = matter_testing::MakeTestNoc(other, kDeviceNode, CATValues(), e->key->Pubkey());
             },
             kDeviceNode, "30 31 S1/2", Failure::kPeerStatus, Failure::kUntrustedPeer},
            {"the responder's NOC names another node",
             [](World& w) {
                 auto* e = w.device.Find(kDeviceFabricIndex);
                 // Only the node id differs from a good NOC, and the initiator refuses it as an
                 // untrusted peer.
                 e->noc = matter_testing::MakeTestNoc(w.fabric, kDeviceNode + 7, CATValues(), e->key->Pubkey());
             },
             kDeviceNode, "30 31 S1/2", Failure::kPeerStatus, Failure::kUntrustedPeer},
            {"the responder cannot sign", [](World& w) { w.device.fail_signing = true; }, kDeviceNode, "30 S1/2",
             Failure::kInternal, Failure::kPeerStatus},
            {"the initiator cannot sign", [](World& w) { w.controller.fail_signing = true; }, kDeviceNode, "30 31 S1/2",
             Failure::kPeerStatus, Failure::kInternal},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            World w;
            c.setup(w);
            w.Init(c.peer);
            const auto sent = Pump(*w.initiator, *w.responder);
            EXPECT_EQ(Flow(sent), c.flow);
            EXPECT_EQ(static_cast<int>(w.responder->GetFailure()), static_cast<int>(c.responder));
            EXPECT_EQ(static_cast<int>(w.initiator->GetFailure()), static_cast<int>(c.initiator));
            EXPECT_FALSE(w.responder->IsEstablished());
            EXPECT_FALSE(w.initiator->IsEstablished());
        }
        // The two destination id rows give no_shared_root 2. The responder counts one bad
        // signature and one refused NOC, 2 in all; the initiator counts one bad signature and two
        // refused NOCs, 3 in all. Signing errors are not counted.
        EXPECT_EQ(chip::Case::GetStatistics(Role::kResponder).no_shared_root, 2u);
        EXPECT_EQ(chip::Case::GetStatistics(Role::kResponder).authentication_failures, 2u);
        EXPECT_EQ(chip::Case::GetStatistics(Role::kInitiator).authentication_failures, 3u);
    }));
}

TEST(CaseSession, MessagesOutOfOrderEndTheAttemptAndMessagesAfterTheEndAreDropped) {
    EXPECT_SIM_OK(RunOnBoard([] {
        auto out = std::make_unique<Output>();
        // The payload does not matter; each case is refused on its opcode.
        const Bytes any = from_hex("1518");
        struct Case {
            const char* name;
            bool to_responder;
            uint8_t opcode;
        };
        // 0x30 + 2 is Sigma3, 0x22 is a PASE opcode, and 0x33 is Sigma2_Resume, which this
        // initiator does not accept.
        const Case cases[] = {
            {"Sigma3 first", true, 0x30 + 2},
            {"Sigma2 to the responder", true, 0x31},
            {"a PASE message", true, 0x22},
            {"Sigma2_Resume to the initiator", false, 0x33},
            {"Sigma1 to the initiator", false, 0x30},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            World w;
            w.Init();
            // The initiator has sent Sigma1 and waits for Sigma2, while the responder still waits
            // for Sigma1.
            w.initiator->Start(*out);
            Session& s = c.to_responder ? static_cast<Session&>(*w.responder) : *w.initiator;
            s.HandleMessage(c.opcode, ByteSpan(any.data(), any.size()), *out);
            ASSERT_EQ(out->kind, Output::Kind::kStatusReport);
            // The reply to an unexpected message.
            EXPECT_TRUE(out->status == kInvalidParameter);
            EXPECT_EQ(s.GetState(), State::kFailed);
            EXPECT_EQ(static_cast<int>(s.GetFailure()), static_cast<int>(Failure::kUnexpectedMessage));
            // After the end: nothing is answered.
            s.HandleMessage(0x30, ByteSpan(any.data(), any.size()), *out);
            EXPECT_EQ(out->kind, Output::Kind::kNothing);
            s.HandleStatusReport(kEstablishmentSuccess, *out);
            EXPECT_EQ(out->kind, Output::Kind::kNothing);
        }
        // A success report before Sigma3 does not establish the initiator.
        World w;
        w.Init();
        w.initiator->Start(*out);
        // A success report before Sigma3 ends the initiator's attempt as kPeerStatus, and nothing
        // is sent back.
        w.initiator->HandleStatusReport(kEstablishmentSuccess, *out);
        EXPECT_EQ(out->kind, Output::Kind::kNothing);
        EXPECT_EQ(static_cast<int>(w.initiator->GetFailure()), static_cast<int>(Failure::kPeerStatus));
        // An abandoned attempt: failed, nothing sent.
        World a;
        a.Init();
        a.initiator->Start(*out);
        // Abort ends the attempt; only the state is checked.
        a.initiator->Abort();
        EXPECT_EQ(a.initiator->GetState(), State::kFailed);
    }));
}

// ---- With the operational certificates

// A node's one fabric as the integrator holds it: the root certificate, the node's NOC and
// perhaps an ICAC, its operational key; peers are checked with the certificates' chain
// validation and must be of the fabric's fabric id.
class CertificateCredentials final : public CredentialsDelegate {
public:
    // The local index of the one fabric; GetFabric answers only for i == 0.
    FabricIndex index = 1;
    FabricId fabric_id = 0;
    NodeId node_id = 0;
    Bytes rcac, icac, noc;
    Crypto::P256Keypair key;
    uint8_t ipk[kIpkLength] = {};
    Crypto::P256PublicKey root_public_key;

    size_t GetFabricCount() override { return 1; }
    CHIP_ERROR GetFabric(size_t i, FabricCredentials& out) override {
        VerifyOrReturnError(i == 0, CHIP_ERROR_INVALID_ARGUMENT);
        out = FabricCredentials();
        out.fabric_index = index;
        out.fabric_id = fabric_id;
        out.node_id = node_id;
        out.root_public_key = root_public_key;
        memcpy(out.ipk, ipk, sizeof(ipk));
        out.noc = ByteSpan(noc.data(), noc.size());
        out.icac = ByteSpan(icac.data(), icac.size());
        return CHIP_NO_ERROR;
    }
    // Signs with the node's key for whatever fabric index is asked.
    CHIP_ERROR SignWithOperationalKey(FabricIndex, ByteSpan message, Crypto::P256ECDSASignature& out) override {
        return key.ECDSA_sign_msg(message.data(), message.size(), out);
    }
    CHIP_ERROR ValidatePeer(FabricIndex fabric, ByteSpan peer_noc, ByteSpan peer_icac, NodeId& peer_node, CATValues& cats,
                            Crypto::P256PublicKey& peer_key) override {
        // Only the node's own fabric index is known.
        VerifyOrReturnError(fabric == index, CHIP_ERROR_NOT_FOUND);
        Credentials::OperationalIdentity identity;
        // Checks the NOC, and the ICAC when one is given, up to this node's root certificate, and
        // extracts the identity.
        last_error = Credentials::ValidateOperationalChain(peer_noc, peer_icac, ByteSpan(rcac.data(), rcac.size()), identity);
        ReturnErrorOnFailure(last_error);
        // A valid chain of another fabric id is refused as well; the assignment inside the check
        // records the error only on that failure.
        VerifyOrReturnError(identity.fabric_id == fabric_id, last_error = CHIP_ERROR_CERT_NOT_TRUSTED);
        peer_node = identity.node_id;
        cats = identity.cats;
        peer_key = identity.noc_public_key;
        return CHIP_NO_ERROR;
    }
    // The outcome of the last ValidatePeer that passed the fabric index check, for the tests to
    // compare.
    CHIP_ERROR last_error = CHIP_NO_ERROR;
};

Bytes Issue(const std::function<CHIP_ERROR(MutableByteSpan&)>& issue) {
    // Sized for the largest certificate, then shrunk to the bytes actually written.
    Bytes tlv(Credentials::kMaxCHIPCertLength);
    MutableByteSpan span(tlv.data(), tlv.size());
    // A failed issue stops the run.
    vexo_check(issue(span) == CHIP_NO_ERROR);
    tlv.resize(span.size());
    return tlv;
}

// A fabric's root (and an intermediate) that issue the nodes' certificates.
struct Authority {
    FabricId fabric_id;
    Crypto::P256Keypair root_key, ica_key;
    Bytes rcac, icac;
    explicit Authority(FabricId id, uint64_t rcac_id) : fabric_id(id) {
        vexo_check(root_key.Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR);
        vexo_check(ica_key.Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR);
        // The root has id rcac_id and the intermediate rcac_id + 1, so two authorities made with
        // different ids issue distinct certificates.
        rcac = Issue([&](MutableByteSpan& out) { return Credentials::NewRootCert(rcac_id, fabric_id, root_key, out); });
        icac = Issue([&](MutableByteSpan& out) {
            return Credentials::NewIcaCert(rcac_id + 1, fabric_id, ica_key.Pubkey(), ByteSpan(rcac.data(), rcac.size()), root_key,
                                           out);
        });
    }
    // The node's NOC (under the intermediate when `with_icac`) for `node`'s key.
    void Enrol(CertificateCredentials& node, NodeId node_id, const CATValues& cats, bool with_icac, FabricId noc_fabric = 0) {
        // The key is made only once, so enrolling a node again keeps its key.
        if (!node.key.IsInitialized()) vexo_check(node.key.Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR);
        // A value of 0 means the authority's own fabric id.
        const FabricId id = noc_fabric != 0 ? noc_fabric : fabric_id;
        node.noc = Issue([&](MutableByteSpan& out) {
            return with_icac ? Credentials::NewNodeOperationalCert(node_id, id, cats, node.key.Pubkey(),
                                                                   ByteSpan(icac.data(), icac.size()), ica_key, out)
                             : Credentials::NewNodeOperationalCert(node_id, id, cats, node.key.Pubkey(),
                                                                   ByteSpan(rcac.data(), rcac.size()), root_key, out);
        });
        // A node without an ICAC gets an empty one, which GetFabric returns as an empty span.
        node.icac = with_icac ? icac : Bytes();
    }
};

// Both nodes on the fabric of `authority`, the device without an ICAC, the controller with one.
void JoinFabric(const Authority& authority, CertificateCredentials& node, FabricIndex index, NodeId node_id) {
    node.index = index;
    node.fabric_id = authority.fabric_id;
    node.node_id = node_id;
    node.rcac = authority.rcac;
    node.root_public_key = authority.root_key.Pubkey();
    // Both nodes get this IPK and the root key and fabric id of `authority`, so the destination id
    // matches even when a NOC comes from another authority.
    for (size_t i = 0; i < kIpkLength; ++i) node.ipk[i] = static_cast<uint8_t>(0x5A ^ i);
}

TEST(CaseSession, WithOperationalCertificatesTheRolesEstablishAndRefuseAChainOfAnotherRootOrFabric) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Authority authority(kFabricId, 0x100);
        Authority stranger(kFabricId, 0x200);  // the same fabric id under another root
        struct Case {
            const char* name;
            std::function<void(CertificateCredentials& device, CertificateCredentials& controller)> enrol;
            const char* flow;
            CHIP_ERROR device_sees;
            CHIP_ERROR controller_sees;
        };
        // The rows are a good chain, the controller's or the device's NOC under the stranger's
        // root, and a device NOC of another fabric id under the right root.
        const std::vector<Case> cases = {
            {"NOCs of the fabric, the controller's under an ICAC",
             [&](CertificateCredentials& d, CertificateCredentials& c) {
                 authority.Enrol(d, kDeviceNode, CATValues(), false);
                 authority.Enrol(c, kControllerNode, ControllerCats(), true);
             },
             "30 31 32 S0/0", CHIP_NO_ERROR, CHIP_NO_ERROR},
            {"the controller's NOC under another root",
             [&](CertificateCredentials& d, CertificateCredentials& c) {
                 authority.Enrol(d, kDeviceNode, CATValues(), false);
                 stranger.Enrol(c, kControllerNode, ControllerCats(), true);
             },
             "30 31 32 S1/2", CHIP_ERROR_CERT_NOT_TRUSTED, CHIP_NO_ERROR},
            {"the device's NOC under another root",
             [&](CertificateCredentials& d, CertificateCredentials& c) {
                 stranger.Enrol(d, kDeviceNode, CATValues(), false);
                 authority.Enrol(c, kControllerNode, ControllerCats(), false);
             },
             "30 31 S1/2", CHIP_NO_ERROR, CHIP_ERROR_CERT_NOT_TRUSTED},
            {"the device's NOC of another fabric id under the root",
             [&](CertificateCredentials& d, CertificateCredentials& c) {
                 authority.Enrol(d, kDeviceNode, CATValues(), false, kFabricId + 1);
                 authority.Enrol(c, kControllerNode, ControllerCats(), false);
             },
             "30 31 S1/2", CHIP_NO_ERROR, CHIP_ERROR_CERT_NOT_TRUSTED},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CertificateCredentials device, controller;
            JoinFabric(authority, device, kDeviceFabricIndex, kDeviceNode);
            JoinFabric(authority, controller, kControllerFabricIndex, kControllerNode);
            // Enrolment comes after JoinFabric, which set the root that the peer is checked
            // against.
            c.enrol(device, controller);
            auto responder = std::make_unique<Responder>();
            auto initiator = std::make_unique<Initiator>();
            ASSERT_EQ(responder->Init(device, kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
            ASSERT_EQ(initiator->Init(controller, kControllerFabricIndex, kDeviceNode, kControllerSessionId, kControllerParams),
                      CHIP_NO_ERROR);
            const auto sent = Pump(*initiator, *responder);
            EXPECT_EQ(Flow(sent), c.flow);
            // last_error stays CHIP_NO_ERROR on a side that never validated or whose validation
            // succeeded.
            EXPECT_EQ(device.last_error.AsInteger(), c.device_sees.AsInteger());
            EXPECT_EQ(controller.last_error.AsInteger(), c.controller_sees.AsInteger());
            if (c.flow == std::string("30 31 32 S0/0")) {
                ASSERT_TRUE(responder->IsEstablished() && initiator->IsEstablished());
                EXPECT_EQ(responder->GetEstablishedSession().peer_node_id, kControllerNode);
                EXPECT_TRUE(responder->GetEstablishedSession().peer_cats == ControllerCats());
                EXPECT_EQ(initiator->GetEstablishedSession().peer_node_id, kDeviceNode);
                EXPECT_EQ(Hex(responder->GetEstablishedSession().keys.i2r_key, 16),
                          Hex(initiator->GetEstablishedSession().keys.i2r_key, 16));
            }
        }
    }));
}

}  // namespace
