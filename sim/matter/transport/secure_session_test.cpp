// Secure sessions: the 13-byte nonce, messages encrypted with the direction's key and
// checked against an independent AES-CCM computation (mbedTLS directly), the header as
// additional data, refusals of tampered messages; and the session table (session ids,
// unsecured sessions giving way).
#include "matter/transport/session.h"

#include <gtest/gtest.h>
#include <mbedtls/ccm.h>

#include <string.h>

#include <vector>

#include "matter_testing/bytes.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::Transport;
using matter_testing::from_hex;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

// The two directional keys differ, so decrypting with the wrong direction's key must fail.
const Bytes kI2R = from_hex("000102030405060708090a0b0c0d0e0f");
const Bytes kR2I = from_hex("f0e0d0c0b0a090807060504030201000");

// Sets role, session ids and both fixed keys. Type, fabric, node ids and the rest keep their
// defaults, so each test sets what its case needs.
SecureSessionParams params(SessionRole role, uint16_t local, uint16_t peer) {
    SecureSessionParams p;
    p.role = role;
    p.local_session_id = local;
    p.peer_session_id = peer;
    memcpy(p.i2r_key, kI2R.data(), 16);
    memcpy(p.r2i_key, kR2I.data(), 16);
    return p;
}

// AES-CCM-128 with a 16-byte tag by mbedTLS alone: ciphertext then tag.
Bytes reference_ccm(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    // A 128-bit key. A nonzero return fails the test through EXPECT_EQ, but the computation still
    // goes on.
    EXPECT_EQ(mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.data(), 128), 0);
    // Room for the ciphertext, as long as the plaintext, plus the 16-byte tag written right after
    // it.
    Bytes out(plain.size() + 16);
    EXPECT_EQ(mbedtls_ccm_encrypt_and_tag(&ccm, plain.size(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                          plain.data(), out.data(), out.data() + plain.size(), 16),
              0);
    mbedtls_ccm_free(&ccm);
    return out;
}

// Checks the byte layout of BuildMessageNonce directly, with no session involved.
TEST(MessageNonce, IsSecurityFlagsCounterAndSenderNodeIdLittleEndian) {
    uint8_t nonce[13];
    BuildMessageNonce(0x01, 0x12345678, 0x0102030405060708ull, nonce);
    EXPECT_EQ(to_hex(Bytes(nonce, nonce + 13)), to_hex(from_hex("01 78563412 0807060504030201")));
    // The test expects kUndefinedNodeId to fill the sender part with eight zero bytes.
    BuildMessageNonce(0x00, 1, kUndefinedNodeId, nonce);
    EXPECT_EQ(to_hex(Bytes(nonce, nonce + 13)), to_hex(from_hex("00 01000000 0000000000000000")));
}

TEST(SecureSession, EncryptsWithItsDirectionsKeyAndTheHeaderAsAdditionalData) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_random_init();
        SecureSession initiator;
        SecureSession responder;
        // Mirrored ids and opposite roles make the initiator's send key the responder's receive
        // key, and the other way round.
        ASSERT_EQ(initiator.Init(params(SessionRole::kInitiator, 0x1111, 0x2222)), CHIP_NO_ERROR);
        ASSERT_EQ(responder.Init(params(SessionRole::kResponder, 0x2222, 0x1111)), CHIP_NO_ERROR);

        // Each direction names the key that must have produced the ciphertext, so swapped keys in
        // Init would show up against the reference.
        const struct {
            const char* name;
            SecureSession* sender;
            SecureSession* receiver;
            const Bytes* key;
        } directions[] = {{"initiator to responder", &initiator, &responder, &kI2R},
                          {"responder to initiator", &responder, &initiator, &kR2I}};
        for (const auto& d : directions) {
            SCOPED_TRACE(d.name);
            PacketHeader header;
            // Security flags stay 0 and no source node id is set. The header therefore encodes in
            // 8 bytes, and the receiver takes the sender's node id from its peer node id.
            header.session_id = d.sender->GetPeerSessionId();
            header.message_counter = 0x0A0B0C0D;
            const Bytes plain = from_hex("05 22 3412 0000 1530012041");
            uint8_t message[64] = {};
            size_t header_length = 0;
            // The header goes at the front of the buffer and the plaintext right after it, the
            // layout Encrypt expects.
            ASSERT_EQ(header.Encode(MutableByteSpan(message, sizeof message), header_length), CHIP_NO_ERROR);
            memcpy(message + header_length, plain.data(), plain.size());
            size_t length = header_length + plain.size();
            ASSERT_EQ(d.sender->Encrypt(header, message, header_length, length, sizeof message), CHIP_NO_ERROR);
            // Encrypt added exactly the 16-byte tag.
            ASSERT_EQ(length, header_length + plain.size() + 16);

            const Bytes aad(message, message + header_length);
            // The reference nonce is built by hand from flags 00 and counter 0x0A0B0C0D as
            // 0d0c0b0a. The test expects zero for the node id the params leave unset. The encoded
            // header bytes are the additional data.
            const Bytes expected = reference_ccm(*d.key, from_hex("00 0d0c0b0a 0000000000000000"), aad, plain);
            EXPECT_EQ(to_hex(Bytes(message + header_length, message + length)), to_hex(expected));

            // The peer reads it; a copy with any byte changed (header, payload, tag) it
            // refuses, and so does the sender itself (the other direction's key).
            for (size_t changed = 0; changed <= length; ++changed) {
                Bytes copy(message, message + length);
                // Flipping the low bit of one byte must break the tag check, whether that byte is
                // in the header, the ciphertext or the tag.
                if (changed < length) copy[changed] ^= 0x01;
                SecureSession* reader = d.receiver;
                MutableByteSpan payload;
                const CHIP_ERROR err = reader->Decrypt(header, copy.data(), header_length, copy.size(), payload);
                if (changed == length) {
                    ASSERT_EQ(err, CHIP_NO_ERROR);
                    EXPECT_EQ(to_hex(Bytes(payload.begin(), payload.end())), to_hex(plain));
                    // A fresh copy is needed because Decrypt works in place and has already turned
                    // copy's ciphertext into plaintext.
                    Bytes again(message, message + length);
                    // The sender decrypts with its own receive key, which belongs to the other
                    // direction, so the tag cannot match.
                    EXPECT_EQ(d.sender->Decrypt(header, again.data(), header_length, again.size(), payload),
                              CHIP_ERROR_INTEGRITY_CHECK_FAILED);
                } else {
                    EXPECT_EQ(err, CHIP_ERROR_INTEGRITY_CHECK_FAILED) << "byte " << changed;
                }
            }
        }

        // Shorter than a header and a tag; no room for the tag.
        uint8_t small[24] = {};
        MutableByteSpan payload;
        PacketHeader header;
        // 23 bytes with an 8-byte header leave 15 for payload and tag, below the 16-byte tag.
        EXPECT_EQ(responder.Decrypt(header, small, 8, 23, payload), CHIP_ERROR_BUFFER_TOO_SMALL);
        size_t length = 10;
        // Capacity 25 minus length 10 leaves 15, one short of the tag.
        EXPECT_EQ(initiator.Encrypt(header, small, 8, length, 25), CHIP_ERROR_BUFFER_TOO_SMALL);
    }));
}

// Callbacks for the in_use parameter. The first marks no session busy; the second marks only the
// session passed as context.
bool never_in_use(const Session*, void*) { return false; }
bool first_in_use(const Session* session, void* first) { return session == first; }

TEST(SessionTable, ReservesSessionIdsAndLetsTheLongestQuietUnsecuredPeerGo) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_random_init();
        SessionTable table;
        ASSERT_EQ(table.Init(), CHIP_NO_ERROR);
        // There is one reservation per secure slot. After kMaxSecureSessions allocations with no
        // session created, the next allocation fails with CHIP_ERROR_NO_MEMORY.
        uint16_t ids[SessionTable::kMaxSecureSessions] = {};
        for (uint16_t& id : ids) {
            ASSERT_EQ(table.AllocateSessionId(id), CHIP_NO_ERROR);
            EXPECT_NE(id, 0u);
        }
        for (size_t i = 0; i < SessionTable::kMaxSecureSessions; ++i) {
            for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
        }
        uint16_t more = 0;
        EXPECT_EQ(table.AllocateSessionId(more), CHIP_ERROR_NO_MEMORY);
        // A session takes its reservation; the id is then the session's.
        SecureSession* session = nullptr;
        // CreateSecure frees the reservation of ids[0], which is why the later allocation
        // succeeds. The id stays taken through the live session, so that allocation must pick
        // another one.
        ASSERT_EQ(table.CreateSecure(params(SessionRole::kResponder, ids[0], 7), session), CHIP_NO_ERROR);
        EXPECT_EQ(table.FindSecure(ids[0]), session);
        EXPECT_EQ(table.FindSecure(0), nullptr);
        SecureSession* twice = nullptr;
        // A second session with a local id already in use is refused rather than replacing the
        // first.
        EXPECT_EQ(table.CreateSecure(params(SessionRole::kResponder, ids[0], 7), twice), CHIP_ERROR_INCORRECT_STATE);
        ASSERT_EQ(table.AllocateSessionId(more), CHIP_NO_ERROR);
        EXPECT_NE(more, ids[0]);
        // Releasing the session frees its slot and its id, and the count drops to 0.
        table.Release(session);
        EXPECT_EQ(table.FindSecure(ids[0]), nullptr);
        EXPECT_EQ(table.SecureSessionCount(), 0u);

        // Unsecured sessions by ephemeral node id and address; when all are taken the one
        // heard from longest ago gives way, unless it carries an exchange.
        Inet::PeerAddress peer;
        peer.port = 5540;
        UnsecuredSession* sessions[SessionTable::kMaxUnsecuredSessions] = {};
        for (size_t i = 0; i < SessionTable::kMaxUnsecuredSessions; ++i) {
            // Receive times 1000, 1001 and so on make sessions[0] the one heard from longest ago.
            sessions[i] = table.CreateUnsecured(SessionRole::kResponder, 100 + i, peer, never_in_use, nullptr);
            ASSERT_NE(sessions[i], nullptr);
            sessions[i]->MarkReceived(System::Clock::Timestamp(1000 + i));
        }
        EXPECT_EQ(table.FindUnsecured(101, peer), sessions[1]);
        Inet::PeerAddress elsewhere = peer;
        elsewhere.port = 5541;
        // Lookup needs the same address and port, so a different port finds nothing.
        EXPECT_EQ(table.FindUnsecured(101, elsewhere), nullptr);
        // The table is full and sessions[0] is the oldest, but first_in_use marks it busy. So
        // sessions[1], at time 1001, is reused for ephemeral id 200, and id 101 can no longer be
        // found.
        UnsecuredSession* fifth = table.CreateUnsecured(SessionRole::kResponder, 200, peer, first_in_use, sessions[0]);
        EXPECT_EQ(fifth, sessions[1]);  // sessions[0] is older but in use
        EXPECT_EQ(table.FindUnsecured(101, peer), nullptr);
        EXPECT_EQ(table.FindUnsecured(200, peer), fifth);
        // The reused slot is initialised afresh, so its reception state starts unsynced.
        EXPECT_FALSE(fifth->GetReceptionState().IsSynced());
    }));
}

// A full table of CASE sessions: which one gives way to a new session. Each case fills
// the table from a list of (fabric, peer node) in order of use, oldest first, marks some
// as carrying exchanges, and names the index of the one to go.
struct Filled {
    FabricIndex fabric;
    NodeId peer;
    bool busy = false;
    bool pase = false;
};

// context is a vector of sessions counted as carrying exchanges; a linear search decides.
bool marked_busy(const Session* session, void* busy) {
    const auto* set = static_cast<const std::vector<const Session*>*>(busy);
    for (const Session* s : *set) {
        if (s == session) return true;
    }
    return false;
}

// Each case builds a fresh full table and asks EvictionCandidate which session would go for an
// incoming CASE session. Nothing is released.
TEST(SessionTable, AFullTableLetsTheSamePeerGoFirstThenAFabricOverItsShareLeastRecentlyUsedFirst) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_random_init();
        // Five fabrics at their share (3 each) and a PASE session fill the table.
        std::vector<Filled> at_share;
        // Indices 0–14 hold fabrics 1–5, with fabric f getting peers 0x100·f to 0x100·f + 2, and
        // index 15 holds the PASE session. For example, index 7 is fabric 3, peer 0x301.
        for (FabricIndex f = 1; f <= 5; ++f) {
            for (NodeId n = 0; n < 3; ++n) at_share.push_back({f, NodeId{0x100} * f + n});
        }
        at_share.push_back({kUndefinedFabricIndex, 0, false, true});
        // Fabric 1 reconnecting: 13 of its sessions, then one of each other fabric.
        std::vector<Filled> crowded;
        // Indices 0–10 are fabric 1 peers 0x100–0x10A, 11–14 one peer each of fabrics 2–5, and 15
        // is fabric 1 peer 0x1AA. That makes twelve on fabric 1 and no PASE session.
        for (NodeId n = 0; n < 11; ++n) crowded.push_back({1, 0x100 + n});
        for (FabricIndex f = 2; f <= 5; ++f) crowded.push_back({f, NodeId{0x100} * f});
        crowded.push_back({1, 0x1AA});
        // Fabric 3 peer 0x301 matches index 7 exactly. With 7 busy, fabric 3 holds 3 plus the
        // incoming one, over its share, so its oldest idle session, index 6, goes. A new peer on
        // fabric 2 pushes fabric 2 over its share, giving index 3. In crowded, fabric 1's twelve
        // are over the share and index 0 is oldest; with 0 and 1 busy, index 2 goes.
        const struct {
            const char* what;
            std::vector<Filled> filled;
            std::vector<size_t> busy;
            FabricIndex fabric;
            NodeId peer;
            long gone;  // index into filled, -1: none
        } cases[] = {
            {"the same peer's older session goes", at_share, {}, 3, 0x301, 7},
            {"the same peer's session, though another fabric's is older", at_share, {}, 5, 0x502, 14},
            {"a new peer on a fabric at its share: its own fabric's oldest goes", at_share, {}, 2, 0x2FF, 3},
            {"the same peer's session carrying an exchange stays while another can go", at_share, {7}, 3, 0x301, 6},
            {"the least recently used of the fabric over its share", crowded, {}, 4, 0x4FF, 0},
            {"an over-share fabric's idle session before a busy one", crowded, {0, 1}, 4, 0x4FF, 2},
            {"all busy: the order holds among them", at_share, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 3, 0x301, 7},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SessionTable table;
            ASSERT_EQ(table.Init(), CHIP_NO_ERROR);
            // Each list must fill every slot: 15 CASE entries plus one PASE, or 16 CASE entries.
            ASSERT_EQ(c.filled.size(), SessionTable::kMaxSecureSessions);
            std::vector<SecureSession*> made;
            for (const Filled& f : c.filled) {
                // The zero local id is a placeholder, replaced by a freshly allocated one because
                // CreateSecure refuses 0.
                SecureSessionParams p = params(SessionRole::kResponder, 0, 9);
                ASSERT_EQ(table.AllocateSessionId(p.local_session_id), CHIP_NO_ERROR);
                p.type = f.pase ? SecureSessionType::kPASE : SecureSessionType::kCASE;
                p.fabric_index = f.fabric;
                p.peer_node_id = f.peer;
                SecureSession* s = nullptr;
                ASSERT_EQ(table.CreateSecure(p, s), CHIP_NO_ERROR);
                made.push_back(s);
            }
            SecureSessionParams incoming = params(SessionRole::kResponder, 0, 9);
            incoming.type = SecureSessionType::kCASE;
            incoming.fabric_index = c.fabric;
            incoming.peer_node_id = c.peer;
            std::vector<const Session*> busy;
            for (size_t i : c.busy) busy.push_back(made[i]);
            // Only a candidate is returned; the table is left unchanged.
            SecureSession* gone = table.EvictionCandidate(incoming, marked_busy, &busy);
            if (c.gone < 0) {
                EXPECT_EQ(gone, nullptr);
            } else {
                ASSERT_NE(gone, nullptr);
                EXPECT_EQ(gone, made[static_cast<size_t>(c.gone)]);
            }
        }
    }));
}

// A use moves a session to the back of the order; the PASE session never goes.
TEST(SessionTable, AMessageOnASessionMakesItTheMostRecentlyUsedAndAPaseSessionNeverGoes) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_random_init();
        SessionTable table;
        ASSERT_EQ(table.Init(), CHIP_NO_ERROR);
        std::vector<SecureSession*> made;
        // made[0] is PASE, and made[1..15] are CASE sessions, three per fabric 1–5. They are
        // created in index order, so made[1] is the least recently used CASE session.
        for (size_t i = 0; i < SessionTable::kMaxSecureSessions; ++i) {
            SecureSessionParams p = params(SessionRole::kResponder, 0, 9);
            ASSERT_EQ(table.AllocateSessionId(p.local_session_id), CHIP_NO_ERROR);
            p.type = i == 0 ? SecureSessionType::kPASE : SecureSessionType::kCASE;
            p.fabric_index = i == 0 ? kUndefinedFabricIndex : static_cast<FabricIndex>(1 + (i - 1) / 3);
            p.peer_node_id = 0x100 + i;
            SecureSession* s = nullptr;
            ASSERT_EQ(table.CreateSecure(p, s), CHIP_NO_ERROR);
            made.push_back(s);
        }
        SecureSessionParams incoming = params(SessionRole::kResponder, 0, 9);
        incoming.type = SecureSessionType::kCASE;
        incoming.fabric_index = 1;
        incoming.peer_node_id = 0x1FF;
        // Fabric 1 holds three plus the incoming one, over its share, so its least recently used
        // session, made[1], goes.
        EXPECT_EQ(table.EvictionCandidate(incoming, never_in_use, nullptr), made[1]);
        // MarkUsed gives made[1] the newest stamp, so made[2] is now fabric 1's oldest.
        table.MarkUsed(made[1]);
        EXPECT_EQ(table.EvictionCandidate(incoming, never_in_use, nullptr), made[2]);
        // A new PASE session: a CASE session goes, the least recently used of all.
        incoming.type = SecureSessionType::kPASE;
        incoming.fabric_index = kUndefinedFabricIndex;
        // A PASE incoming counts toward no fabric, so no fabric is over its share and every CASE
        // session ranks alike. made[2] has the oldest stamp, and made[0], being PASE, is never a
        // candidate.
        EXPECT_EQ(table.EvictionCandidate(incoming, never_in_use, nullptr), made[2]);
        // A table of PASE sessions alone lets none go.
        SessionTable pase_only;
        ASSERT_EQ(pase_only.Init(), CHIP_NO_ERROR);
        // The type is left at its default here, and the test expects this lone session not to be a
        // candidate, since only CASE sessions can go.
        SecureSessionParams p = params(SessionRole::kResponder, 0, 9);
        ASSERT_EQ(pase_only.AllocateSessionId(p.local_session_id), CHIP_NO_ERROR);
        SecureSession* s = nullptr;
        ASSERT_EQ(pase_only.CreateSecure(p, s), CHIP_NO_ERROR);
        EXPECT_EQ(pase_only.EvictionCandidate(incoming, never_in_use, nullptr), nullptr);
    }));
}

}  // namespace
