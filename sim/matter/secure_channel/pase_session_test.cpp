// PASE's two roles against each other with the factory's verifier and passcode, a
// commissioner written on the crypto library alone against the responder (the whole key
// schedule), the messages' layouts as the roles write them, and what ends an attempt.
#include "matter/secure_channel/pase_session.h"

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha256.h>
#include <tinycrypt/ecc.h>

#include <functional>
#include <string>
#include <vector>

#include "matter_testing/bytes.h"
#include "matter_testing/factory_records.h"
#include "matter_testing/pase_factory.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::Pase;
using matter_testing::from_hex;
using matter_testing::to_hex;

// tinycrypt treats a zero return as failure; this returns 0 when the DRBG fails and the byte count
// otherwise.
int tinycrypt_random(uint8_t* dest, unsigned size) {
    return Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Runs `body` on the simulated CPU with the random generator, as the platform sets it up.
simtest::Outcome RunOnBoard(const std::function<void()>& body) {
    // The lambda handed to simtest::run captures nothing, so the body reaches it through this
    // static; only one body can be pending at a time.
    static std::function<void()> saved;
    saved = body;
    return simtest::run([] {
        // The HAL random source is set up before tinycrypt's generator is pointed at the DRBG. The
        // counts are then zeroed before the body, so each test starts from zero.
        vexo_hal_random_init();
        uECC_set_rng(tinycrypt_random);
        ResetStatistics();
        saved();
    });
}

// Decodes and re-encodes, so expected strings can be written with spaces and still compare equal
// to to_hex output.
std::string Hex(const std::string& spaced) {
    const auto bytes = from_hex(spaced);
    return to_hex(bytes.data(), bytes.size());
}
std::string Hex(ByteSpan span) { return to_hex(span.data(), span.size()); }
std::string Hex(const uint8_t* data, size_t size) { return to_hex(data, size); }

// Refilled from the factory records on every call; the returned reference stays valid because the
// object is static.
const Responder::Verifier& FactoryVerifier() {
    static Responder::Verifier verifier;
    matter_testing::FactoryPaseVerifier(verifier);
    return verifier;
}

// Sets only the idle and active intervals; the active threshold stays unset.
SessionParameters Params(uint32_t idle, uint32_t active) {
    SessionParameters p;
    p.idle_interval_ms.SetValue(idle);
    p.active_interval_ms.SetValue(active);
    return p;
}

// The device's and commissioner's session ids differ, so a swapped local or peer id shows up in
// the checks.
const SessionParameters kDeviceParams = Params(500, 300);
constexpr uint16_t kDeviceSessionId = 0x2001;
constexpr uint16_t kCommissionerSessionId = 0x7001;

SessionParameters CommissionerParams() {
    // Unlike the device, the commissioner also sets the optional active threshold (4000 ms), so
    // the test sees it carried through to the peer.
    SessionParameters p = Params(5000, 300);
    p.active_threshold_ms.SetValue(4000);
    return p;
}

// One message as it went, and from whom.
struct Sent {
    Role from;
    Output output;
};

// Runs the exchange from the initiator's request until nobody has anything to send.
// `tamper` may change a message before it is delivered.
std::vector<Sent> Pump(Initiator& initiator, Responder& responder,
                       const std::function<void(Sent&)>& tamper = nullptr) {
    // The initiator's request goes first. Each output is delivered to the other role, and that
    // role's reply becomes the next output. The loop stops when a receiver produces kNothing.
    std::vector<Sent> sent;
    Sent next{Role::kInitiator, Output()};
    initiator.Start(next.output);
    while (next.output.kind != Output::Kind::kNothing) {
        // Tampering happens before the message is recorded, so `sent` shows what was actually
        // delivered.
        if (tamper) tamper(next);
        sent.push_back(next);
        // The cast gives both branches of the conditional the common base type.
        Session& receiver = next.from == Role::kInitiator ? static_cast<Session&>(responder) : initiator;
        Sent reply{next.from == Role::kInitiator ? Role::kResponder : Role::kInitiator, Output()};
        if (next.output.kind == Output::Kind::kMessage) {
            // A message goes in with its raw opcode byte; a status report takes the separate
            // HandleStatusReport path.
            receiver.HandleMessage(static_cast<uint8_t>(next.output.opcode), next.output.Payload(), reply.output);
        } else {
            receiver.HandleStatusReport(next.output.status, reply.output);
        }
        next = reply;
    }
    return sent;
}

// Renders each output as two hex digits of its opcode, or as "S<general>/<protocol>" for a status
// report, each followed by a space, e.g. "20 21 22 23 24 S0/0 ".
std::string Opcodes(const std::vector<Sent>& sent) {
    std::string text;
    for (const Sent& s : sent) {
        char item[16];
        if (s.output.kind == Output::Kind::kStatusReport) {
            snprintf(item, sizeof item, "S%u/%u ", static_cast<unsigned>(s.output.status.general_code),
                     static_cast<unsigned>(s.output.status.protocol_code));
        } else {
            snprintf(item, sizeof item, "%02x ", static_cast<unsigned>(s.output.opcode));
        }
        text += item;
    }
    return text;
}

bool AllZero(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

TEST(PaseSession, TheTwoRolesEstablishOneSessionWithTheFactoryVerifierAndPasscode) {
    EXPECT_SIM_OK(RunOnBoard([] {
        const Responder::Verifier& verifier = FactoryVerifier();
        // The initiator either gets the PBKDF parameters up front or has to ask the responder for
        // them.
        for (const bool initiator_knows_pbkdf : {false, true}) {
            SCOPED_TRACE(initiator_knows_pbkdf ? "the initiator has the salt and iterations" : "it asks for them");
            ResetStatistics();
            Responder responder;
            Initiator initiator;
            ASSERT_EQ(responder.Init(verifier, kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
            ASSERT_EQ(initiator.Init(matter_testing::kFactoryPasscode, kCommissionerSessionId, CommissionerParams(),
                                     initiator_knows_pbkdf ? &verifier.pbkdf : nullptr),
                      CHIP_NO_ERROR);
            const std::vector<Sent> sent = Pump(initiator, responder);
            // Request 0x20, response 0x21, Pake1 0x22, Pake2 0x23 and Pake3 0x24, then the
            // responder's success report with codes 0/0. The initiator does not answer that
            // report, so the pump stops.
            EXPECT_EQ(Opcodes(sent), "20 21 22 23 24 S0/0 ");
            ASSERT_TRUE(responder.IsEstablished());
            ASSERT_TRUE(initiator.IsEstablished());

            // The response carries the salt and iterations only when they were asked for.
            PbkdfParamResponse response;
            // sent[1] is the responder's PBKDF parameter response.
            ASSERT_EQ(Decode(sent[1].output.Payload(), response), CHIP_NO_ERROR);
            EXPECT_EQ(response.pbkdf_parameters.HasValue(), !initiator_knows_pbkdf);

            const EstablishedSession& device = responder.GetEstablishedSession();
            const EstablishedSession& commissioner = initiator.GetEstablishedSession();
            EXPECT_EQ(Hex(device.keys.i2r_key, kSessionKeyLength), Hex(commissioner.keys.i2r_key, kSessionKeyLength));
            EXPECT_EQ(Hex(device.keys.r2i_key, kSessionKeyLength), Hex(commissioner.keys.r2i_key, kSessionKeyLength));
            EXPECT_EQ(Hex(device.keys.attestation_challenge, kAttestationChallengeLength),
                      Hex(commissioner.keys.attestation_challenge, kAttestationChallengeLength));
            // The two directions must get different keys.
            EXPECT_NE(Hex(device.keys.i2r_key, kSessionKeyLength), Hex(device.keys.r2i_key, kSessionKeyLength));
            EXPECT_FALSE(AllZero(device.keys.i2r_key, kSessionKeyLength));
            EXPECT_EQ(device.role, Role::kResponder);
            EXPECT_EQ(commissioner.role, Role::kInitiator);
            EXPECT_EQ(device.local_session_id, kDeviceSessionId);
            EXPECT_EQ(device.peer_session_id, kCommissionerSessionId);
            EXPECT_EQ(commissioner.local_session_id, kCommissionerSessionId);
            EXPECT_EQ(commissioner.peer_session_id, kDeviceSessionId);
            // Each side records the parameters the other sent, not its own.
            EXPECT_TRUE(device.peer_session_params == CommissionerParams());
            EXPECT_TRUE(commissioner.peer_session_params == kDeviceParams);
            EXPECT_EQ(GetStatistics(Role::kResponder).established, 1u);
            EXPECT_EQ(GetStatistics(Role::kInitiator).established, 1u);
            // A successful attempt is not counted as a failed guess.
            EXPECT_EQ(GetStatistics(Role::kResponder).failed_passcode_attempts, 0u);
        }
    }));
}

// The salt and iterations from the setup data's provider.
class FactorySetup final : public DeviceLayer::CommissionableDataProvider {
public:
    std::vector<uint8_t> verifier;
    std::vector<uint8_t> salt;
    uint32_t iterations = 0;
    CHIP_ERROR GetSetupDiscriminator(uint16_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    // Serves the fields above back to LoadVerifier; the discriminator and passcode are not
    // provided here and return CHIP_ERROR_NOT_IMPLEMENTED.
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& value) override {
        value = iterations;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& out) override { return Copy(salt, out); }
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& out, size_t& length) override {
        // The length reports the full verifier size even when the copy fails.
        length = verifier.size();
        return Copy(verifier, out);
    }
    CHIP_ERROR GetSetupPasscode(uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }

private:
    // Fails with CHIP_ERROR_BUFFER_TOO_SMALL when `out` is too short; otherwise shrinks `out` to
    // exactly the copied length.
    static CHIP_ERROR Copy(const std::vector<uint8_t>& from, MutableByteSpan& out) {
        VerifyOrReturnError(from.size() <= out.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
        memcpy(out.data(), from.data(), from.size());
        out.reduce_size(from.size());
        return CHIP_NO_ERROR;
    }
};

TEST(PaseSession, TheResponderTakesItsVerifierFromTheSetupDataAndRefusesWhatTheStandardDoesNot) {
    const matter_testing::FactoryFiles files = matter_testing::FactoryCredentials();
    FactorySetup setup;
    setup.verifier.assign(files.verifier.begin(), files.verifier.end());
    setup.salt.assign(files.salt.begin(), files.salt.end());
    setup.iterations = 1000;
    Responder::Verifier verifier;
    ASSERT_EQ(Responder::LoadVerifier(setup, verifier), CHIP_NO_ERROR);
    // The 97-byte verifier file is w0 (32 bytes) followed by L (65 bytes, an uncompressed point).
    EXPECT_EQ(Hex(verifier.w0, 32) + Hex(verifier.L, 65), Hex(files.verifier));
    EXPECT_EQ(Hex(verifier.pbkdf.Salt()), Hex(files.salt));
    EXPECT_EQ(verifier.pbkdf.iterations, 1000u);

    struct Case {
        const char* name;
        std::function<void(FactorySetup&)> change;
        CHIP_ERROR expected;
    };
    // A verifier one byte short and a 15-byte salt are refused as invalid. A 33-byte salt fails
    // earlier, in Copy, because the buffer LoadVerifier offers is too small. The iteration count
    // 999 is refused, 100000 is accepted and 100001 is refused, so the upper bound is inclusive.
    const Case cases[] = {
        {"a 96-byte verifier", [](FactorySetup& s) { s.verifier.pop_back(); }, CHIP_ERROR_INVALID_ARGUMENT},
        {"a 15-byte salt", [](FactorySetup& s) { s.salt.resize(15); }, CHIP_ERROR_INVALID_ARGUMENT},
        {"a 33-byte salt", [](FactorySetup& s) { s.salt.resize(33); }, CHIP_ERROR_BUFFER_TOO_SMALL},
        {"999 iterations", [](FactorySetup& s) { s.iterations = 999; }, CHIP_ERROR_INVALID_ARGUMENT},
        {"100001 iterations", [](FactorySetup& s) { s.iterations = 100001; }, CHIP_ERROR_INVALID_ARGUMENT},
        {"100000 iterations", [](FactorySetup& s) { s.iterations = 100000; }, CHIP_NO_ERROR},
    };
    for (const Case& c : cases) {
        // Each case changes one thing in a copy of the good setup.
        FactorySetup changed = setup;
        c.change(changed);
        Responder::Verifier out;
        EXPECT_EQ(Responder::LoadVerifier(changed, out), c.expected) << c.name;
    }
}

// A request as a commissioner sends it: random 00..1f, session id 0x1234, passcode id 0,
// no PBKDF parameters, and its session parameters.
const std::string kRandomA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// TLV: 15 opens the structure, 3001 20 is a 32-byte octet string, 2502 3412 is the session id
// 0x1234 little-endian, 2403 00 is passcode id 0, 28 04 is false, and 3505 opens the parameters
// 8813 (5000) and 2c01 (300), followed by two closing 18s.
const std::string kRequest = "15 3001 20" + kRandomA + " 2502 3412 2403 00 2804 3505 2501 88 13 2502 2c01 18 18";

// The responder's answer to that request.
Output AnswerRequest(Responder& responder) {
    // Session id 0xabcd appears in the response little-endian, as "cdab".
    EXPECT_EQ(responder.Init(FactoryVerifier(), 0xabcd, kDeviceParams), CHIP_NO_ERROR);
    const auto request = from_hex(kRequest);
    Output out;
    responder.HandleMessage(0x20, ByteSpan(request.data(), request.size()), out);
    EXPECT_EQ(out.kind, Output::Kind::kMessage);
    return out;
}

TEST(PaseSession, TheRolesWriteTheirMessagesInTheStandardsLayout) {
    EXPECT_SIM_OK(RunOnBoard([] {
        const matter_testing::FactoryFiles files = matter_testing::FactoryCredentials();
        Responder responder;
        const Output out = AnswerRequest(responder);
        EXPECT_EQ(out.opcode, Opcode::kPbkdfParamResponse);
        // The initiator's random echoed, 32 random bytes of the responder's, its session id,
        // the factory's 1000 iterations and salt, its MRP intervals (500 and 300 ms).
        const std::string response = Hex(out.Payload());
        // The responder's random is unpredictable, so only the total length, the part before the
        // random and the part after it are compared.
        ASSERT_EQ(response.size(), Hex("15 3001 20" + kRandomA + " 3002 20" + std::string(64, '0') +
                                       " 2503 cdab 3504 2501 e803 3002 20" + Hex(files.salt) +
                                       " 18 3505 2501 f401 2502 2c01 18 18")
                                       .size());
        // 78 hex characters are 39 bytes: the structure byte, the 3-byte header and 32 bytes of
        // the echoed random, then the next 3-byte header. Offset 142 skips the responder's 32
        // random bytes (64 hex characters).
        EXPECT_EQ(response.substr(0, 78), Hex("15 3001 20" + kRandomA + " 3002 20"));
        EXPECT_EQ(response.substr(142), Hex("2503 cdab 3504 2501 e803 3002 20" + Hex(files.salt) +
                                            " 18 3505 2501 f401 2502 2c01 18 18"));

        // The initiator's request, and its Pake1 after a response.
        Initiator initiator;
        ASSERT_EQ(initiator.Init(matter_testing::kFactoryPasscode, 0x1234, Params(5000, 300)), CHIP_NO_ERROR);
        Output request_out;
        initiator.Start(request_out);
        ASSERT_EQ(request_out.kind, Output::Kind::kMessage);
        EXPECT_EQ(request_out.opcode, Opcode::kPbkdfParamRequest);
        const std::string written = Hex(request_out.Payload());
        ASSERT_EQ(written.size(), Hex(kRequest).size());
        // The initiator's own random is unpredictable, so characters 8 to 71 are skipped; the rest
        // must match kRequest byte for byte.
        EXPECT_EQ(written.substr(0, 8), "15300120");
        EXPECT_EQ(written.substr(72), Hex("2502 3412 2403 00 2804 3505 2501 8813 2502 2c01 18 18"));

        Responder second;
        ASSERT_EQ(second.Init(FactoryVerifier(), 0xabcd, kDeviceParams), CHIP_NO_ERROR);
        Output response_out;
        second.HandleMessage(0x20, request_out.Payload(), response_out);
        Output pake1;
        initiator.HandleMessage(0x21, response_out.Payload(), pake1);
        ASSERT_EQ(pake1.kind, Output::Kind::kMessage);
        EXPECT_EQ(pake1.opcode, Opcode::kPake1);
        // A structure with tag 1 as a 65-byte (0x41) octet string whose first byte, 04, marks an
        // uncompressed point: 1 + 3 + 65 + 1 = 70 bytes.
        EXPECT_EQ(Hex(pake1.Payload()).substr(0, 10), "1530014104");
        EXPECT_EQ(pake1.length, 1u + 3u + 65u + 1u);
        Output pake2;
        second.HandleMessage(0x22, pake1.Payload(), pake2);
        ASSERT_EQ(pake2.kind, Output::Kind::kMessage);
        EXPECT_EQ(Hex(pake2.Payload()).substr(0, 10), "1530014104");
        // Byte 69, past the structure byte, the header and the point, starts tag 2: the 32-byte
        // confirmation cB.
        EXPECT_EQ(Hex(pake2.Payload()).substr(2 * 69, 6), "300220");
        EXPECT_EQ(pake2.length, 1u + 3u + 65u + 3u + 32u + 1u);
        Output pake3;
        initiator.HandleMessage(0x23, pake2.Payload(), pake3);
        ASSERT_EQ(pake3.kind, Output::Kind::kMessage);
        EXPECT_EQ(Hex(pake3.Payload()).substr(0, 8), "15300120");
        // Pake3 holds only the 32-byte cA.
        EXPECT_EQ(pake3.length, 1u + 3u + 32u + 1u);
    }));
}

// ---- A commissioner on the crypto library alone

int LibraryRandom(void*, unsigned char* out, size_t length) {
    // mbedtls expects 0 on success and nonzero on failure.
    return Crypto::DRBG_get_bytes(out, length) == CHIP_NO_ERROR ? 0 : -1;
}

// Owners that free the mbedtls objects when a failed ASSERT returns early.
struct Point {
    mbedtls_ecp_point p;
    Point() { mbedtls_ecp_point_init(&p); }
    ~Point() { mbedtls_ecp_point_free(&p); }
};
struct Number {
    mbedtls_mpi n;
    Number() { mbedtls_mpi_init(&n); }
    ~Number() { mbedtls_mpi_free(&n); }
};

std::vector<uint8_t> PointBytes(mbedtls_ecp_group& grp, const mbedtls_ecp_point& p) {
    std::vector<uint8_t> out(65);
    size_t length = 0;
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&grp, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(), out.size()), 0);
    return out;
}

// Prefixes each item with its size as 8 bytes little-endian; a 65-byte point gets 41 00 00 00 00
// 00 00 00, and an empty item gets only the eight zero bytes.
void AppendWithLength(std::vector<uint8_t>& tt, const std::vector<uint8_t>& item) {
    const uint64_t n = item.size();
    for (int i = 0; i < 8; ++i) tt.push_back(static_cast<uint8_t>(n >> (8 * i)));
    tt.insert(tt.end(), item.begin(), item.end());
}

std::vector<uint8_t> Hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
    std::vector<uint8_t> out(32);
    EXPECT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(), key.size(), message.data(),
                              message.size(), out.data()),
              0);
    return out;
}

// HKDF-SHA256 with no salt.
std::vector<uint8_t> Hkdf(const std::vector<uint8_t>& secret, const char* info, size_t length) {
    std::vector<uint8_t> out(length);
    EXPECT_EQ(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), nullptr, 0, secret.data(), secret.size(),
                           reinterpret_cast<const uint8_t*>(info), strlen(info), out.data(), out.size()),
              0);
    return out;
}

TEST(PaseSession, AnIndependentCommissionerEstablishesTheSameKeysWithTheResponder) {
    EXPECT_SIM_OK(RunOnBoard([] {
        const matter_testing::FactoryFiles files = matter_testing::FactoryCredentials();
        Responder responder;
        const Output response = AnswerRequest(responder);
        const auto request = from_hex(kRequest);

        // The context: SHA-256 of the prefix, the request and the response.
        std::vector<uint8_t> context_input;
        const std::string prefix = "CHIP PAKE V1 Commissioning";
        context_input.insert(context_input.end(), prefix.begin(), prefix.end());
        context_input.insert(context_input.end(), request.begin(), request.end());
        // Takes the response exactly as the responder wrote it, because its random is part of the
        // context.
        context_input.insert(context_input.end(), response.payload, response.payload + response.length);
        std::vector<uint8_t> context(32);
        ASSERT_EQ(mbedtls_sha256_ret(context_input.data(), context_input.size(), context.data(), 0), 0);

        // w0 and w1: PBKDF2 of the passcode (4 bytes little-endian), 80 bytes, each half
        // reduced modulo the group order.
        const uint32_t passcode = matter_testing::kFactoryPasscode;
        const uint8_t password[4] = {static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
                                     static_cast<uint8_t>(passcode >> 16), static_cast<uint8_t>(passcode >> 24)};
        uint8_t ws[80];
        mbedtls_md_context_t md;
        mbedtls_md_init(&md);
        ASSERT_EQ(mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1), 0);
        // The 1000 iterations and the salt are the factory's, matching what the responder sent.
        ASSERT_EQ(mbedtls_pkcs5_pbkdf2_hmac(&md, password, 4, files.salt.data(), files.salt.size(), 1000, sizeof(ws),
                                            ws),
                  0);
        mbedtls_md_free(&md);

        mbedtls_ecp_group grp;
        mbedtls_ecp_group_init(&grp);
        ASSERT_EQ(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1), 0);
        Number w0, w1, x, one, minus_w0, raw;
        // Each 40-byte half is read big-endian and reduced modulo the group order N.
        ASSERT_EQ(mbedtls_mpi_read_binary(&raw.n, ws, 40), 0);
        ASSERT_EQ(mbedtls_mpi_mod_mpi(&w0.n, &raw.n, &grp.N), 0);
        ASSERT_EQ(mbedtls_mpi_read_binary(&raw.n, ws + 40, 40), 0);
        ASSERT_EQ(mbedtls_mpi_mod_mpi(&w1.n, &raw.n, &grp.N), 0);
        // mbedtls_ecp_muladd only adds, so −w0 is written as N − w0, which gives Y + (N − w0)·N =
        // Y − w0·N below.
        ASSERT_EQ(mbedtls_mpi_sub_mpi(&minus_w0.n, &grp.N, &w0.n), 0);
        ASSERT_EQ(mbedtls_mpi_lset(&one.n, 1), 0);
        ASSERT_EQ(mbedtls_ecp_gen_privkey(&grp, &x.n, LibraryRandom, nullptr), 0);

        Point M, N, X, Y, T, Z, V;
        ASSERT_EQ(mbedtls_ecp_point_read_binary(&grp, &M.p, Crypto::spake2p_M_p256, 65), 0);
        ASSERT_EQ(mbedtls_ecp_point_read_binary(&grp, &N.p, Crypto::spake2p_N_p256, 65), 0);
        // X = x·G + w0·M
        ASSERT_EQ(mbedtls_ecp_muladd(&grp, &X.p, &x.n, &grp.G, &w0.n, &M.p), 0);
        const std::vector<uint8_t> x_bytes = PointBytes(grp, X.p);
        const auto pake1 = from_hex("15 3001 41" + to_hex(x_bytes.data(), x_bytes.size()) + " 18");
        Output pake2;
        responder.HandleMessage(0x22, ByteSpan(pake1.data(), pake1.size()), pake2);
        ASSERT_EQ(pake2.kind, Output::Kind::kMessage);
        ASSERT_EQ(pake2.length, 105u);
        const std::vector<uint8_t> y_bytes(pake2.payload + 4, pake2.payload + 69);
        const std::vector<uint8_t> cb(pake2.payload + 72, pake2.payload + 104);

        // Z = x·(Y − w0·N), V = w1·(Y − w0·N)
        ASSERT_EQ(mbedtls_ecp_point_read_binary(&grp, &Y.p, y_bytes.data(), y_bytes.size()), 0);
        // Y must be on the curve before it is used.
        ASSERT_EQ(mbedtls_ecp_check_pubkey(&grp, &Y.p), 0);
        ASSERT_EQ(mbedtls_ecp_muladd(&grp, &T.p, &one.n, &Y.p, &minus_w0.n, &N.p), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&grp, &Z.p, &x.n, &T.p, LibraryRandom, nullptr), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&grp, &V.p, &w1.n, &T.p, LibraryRandom, nullptr), 0);

        // TT: context, the two empty identities, M, N, X, Y, Z, V and w0, each after its
        // length (8 bytes little-endian).
        std::vector<uint8_t> tt;
        std::vector<uint8_t> w0_bytes(32);
        ASSERT_EQ(mbedtls_mpi_write_binary(&w0.n, w0_bytes.data(), 32), 0);
        AppendWithLength(tt, context);
        AppendWithLength(tt, {});
        AppendWithLength(tt, {});
        AppendWithLength(tt, std::vector<uint8_t>(Crypto::spake2p_M_p256, Crypto::spake2p_M_p256 + 65));
        AppendWithLength(tt, std::vector<uint8_t>(Crypto::spake2p_N_p256, Crypto::spake2p_N_p256 + 65));
        AppendWithLength(tt, x_bytes);
        AppendWithLength(tt, y_bytes);
        AppendWithLength(tt, PointBytes(grp, Z.p));
        AppendWithLength(tt, PointBytes(grp, V.p));
        AppendWithLength(tt, w0_bytes);
        // The group is freed only after the last PointBytes call that needs it.
        mbedtls_ecp_group_free(&grp);
        std::vector<uint8_t> k(32);
        ASSERT_EQ(mbedtls_sha256_ret(tt.data(), tt.size(), k.data(), 0), 0);
        // K splits into Ka (first 16 bytes) and Ke (last 16).
        const std::vector<uint8_t> ka(k.begin(), k.begin() + 16), ke(k.begin() + 16, k.end());
        const std::vector<uint8_t> kc = Hkdf(ka, "ConfirmationKeys", 32);
        // KcA is the first 16 bytes of the confirmation keys and KcB the last 16.
        const std::vector<uint8_t> kca(kc.begin(), kc.begin() + 16), kcb(kc.begin() + 16, kc.end());

        // cB = HMAC(KcB, X); cA = HMAC(KcA, Y).
        EXPECT_EQ(to_hex(cb.data(), cb.size()), to_hex(Hmac(kcb, x_bytes).data(), 32));
        const std::vector<uint8_t> ca = Hmac(kca, y_bytes);
        const auto pake3 = from_hex("15 3001 20" + to_hex(ca.data(), ca.size()) + " 18");
        Output result;
        responder.HandleMessage(0x24, ByteSpan(pake3.data(), pake3.size()), result);
        ASSERT_EQ(result.kind, Output::Kind::kStatusReport);
        EXPECT_TRUE(result.status == kEstablishmentSuccess);
        ASSERT_TRUE(responder.IsEstablished());

        // The session keys: HKDF over Ke with the info "SessionKeys".
        const std::vector<uint8_t> keys = Hkdf(ke, "SessionKeys", 48);
        const EstablishedSession& session = responder.GetEstablishedSession();
        EXPECT_EQ(Hex(session.keys.i2r_key, 16), to_hex(keys.data(), 16));
        EXPECT_EQ(Hex(session.keys.r2i_key, 16), to_hex(keys.data() + 16, 16));
        EXPECT_EQ(Hex(session.keys.attestation_challenge, 16), to_hex(keys.data() + 32, 16));
        EXPECT_EQ(session.peer_session_id, 0x1234);
        EXPECT_TRUE(session.peer_session_params == Params(5000, 300));
    }));
}

// ---- Failed attempts

TEST(PaseSession, AWrongPasscodeEndsTheAttemptOnEitherConfirmationAndCountsIt) {
    EXPECT_SIM_OK(RunOnBoard([] {
        struct Case {
            const char* name;
            uint32_t passcode;
            bool tamper_ca;  // the initiator's confirmation changed on its way
            std::string opcodes;
            Failure responder_failure;
            Failure initiator_failure;
        };
        // With the wrong passcode, the initiator rejects cB and sends a status report instead of
        // Pake3. With a tampered cA, the responder rejects it. Either way, S1/2 is the
        // kInvalidParameter report that Fail sends, and the side that receives it records
        // kPeerRefusedConfirmation.
        const Case cases[] = {
            {"the initiator holds another passcode: it refuses cB", 20202020, false, "20 21 22 23 S1/2 ",
             Failure::kPeerRefusedConfirmation, Failure::kConfirmationFailed},
            {"a cA that does not verify", matter_testing::kFactoryPasscode, true, "20 21 22 23 24 S1/2 ",
             Failure::kConfirmationFailed, Failure::kPeerRefusedConfirmation},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ResetStatistics();
            Responder responder;
            Initiator initiator;
            ASSERT_EQ(responder.Init(FactoryVerifier(), kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
            ASSERT_EQ(initiator.Init(c.passcode, kCommissionerSessionId, CommissionerParams()), CHIP_NO_ERROR);
            const std::vector<Sent> sent = Pump(initiator, responder, [&](Sent& s) {
                if (c.tamper_ca && s.output.kind == Output::Kind::kMessage && s.output.opcode == Opcode::kPake3) {
                    // Byte 10 lies inside cA, which starts at byte 4, so a single bit of the
                    // confirmation flips.
                    s.output.payload[10] ^= 1;
                }
            });
            EXPECT_EQ(Opcodes(sent), c.opcodes);
            EXPECT_EQ(responder.GetState(), State::kFailed);
            EXPECT_EQ(initiator.GetState(), State::kFailed);
            EXPECT_EQ(responder.GetFailure(), c.responder_failure);
            EXPECT_EQ(initiator.GetFailure(), c.initiator_failure);
            // Both sides count the attempt as a guess, including the side whose own confirmation
            // was refused.
            EXPECT_TRUE(responder.IsFailedPasscodeAttempt());
            EXPECT_TRUE(initiator.IsFailedPasscodeAttempt());
            EXPECT_EQ(GetStatistics(Role::kResponder).failed_passcode_attempts, 1u);
            EXPECT_EQ(GetStatistics(Role::kResponder).established, 0u);

            // Once ended, the attempt takes nothing more.
            Output out;
            // The repeated message gets no reply and bumps only the unexpected count.
            responder.HandleMessage(0x24, sent.back().output.Payload(), out);
            EXPECT_EQ(out.kind, Output::Kind::kNothing);
            EXPECT_EQ(GetStatistics(Role::kResponder).unexpected_messages, 1u);
        }
    }));
}

// ---- What ends an attempt on the responder

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // Replaces only the first occurrence.
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(PaseSession, MessagesOutOfOrderOrMalformedEndTheResponderWithInvalidParameter) {
    EXPECT_SIM_OK(RunOnBoard([] {
        // `steps` good messages of a real initiator first, then the bad one; a payload
        // of "" takes the initiator's next message.
        struct Case {
            const char* name;
            int steps;
            uint8_t opcode;
            std::string payload;
            Failure failure;
            bool reply;
        };
        const std::string request = Hex(kRequest);
        const std::string off_curve = "15 3001 41 04" + std::string(128, '1') + " 18";
        // After 0 steps the responder waits for the request; after 1 for Pake1; after 2 for Pake3,
        // having sent cB. "Pake1 again" uses an off-curve share and still yields
        // kUnexpectedMessage, so the state check comes before decoding. The last case, a status
        // report sent as a message, is dropped with no reply.
        const Case cases[] = {
            {"Pake1 first", 0, 0x22, "", Failure::kUnexpectedMessage, true},
            {"Pake3 first", 0, 0x24, "15 3001 20" + std::string(64, '0') + " 18", Failure::kUnexpectedMessage, true},
            {"an opcode PASE does not have", 0, 0x25, request, Failure::kUnexpectedMessage, true},
            {"a truncated request", 0, 0x20, request.substr(0, request.size() - 2), Failure::kMalformedMessage, true},
            {"a request with passcode id 1", 0, 0x20, Replace(request, "240300", "240301"), Failure::kInvalidValue,
             true},
            {"a request with a 31-byte random", 0, 0x20, "15 3001 1f" + kRandomA.substr(0, 62) + " 2502 0100 2403 00 2804 18",
             Failure::kInvalidValue, true},
            {"the request again", 1, 0x20, request, Failure::kUnexpectedMessage, true},
            {"Pake3 before Pake1", 1, 0x24, "15 3001 20" + std::string(64, '0') + " 18", Failure::kUnexpectedMessage,
             true},
            {"a share off the curve", 1, 0x22, off_curve, Failure::kInvalidValue, true},
            {"a 64-byte share", 1, 0x22, "15 3001 40" + std::string(128, '1') + " 18", Failure::kInvalidValue, true},
            {"a Pake1 of garbage", 1, 0x22, "ff ff ff", Failure::kMalformedMessage, true},
            {"Pake1 again", 2, 0x22, off_curve, Failure::kUnexpectedMessage, true},
            {"a Pake3 without cA", 2, 0x24, "15 18", Failure::kMalformedMessage, true},
            {"a status report through the message path", 1, 0x40, "0000 00000000 0000", Failure::kNone, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ResetStatistics();
            Responder responder;
            Initiator initiator;
            ASSERT_EQ(responder.Init(FactoryVerifier(), kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
            ASSERT_EQ(initiator.Init(matter_testing::kFactoryPasscode, kCommissionerSessionId, CommissionerParams()),
                      CHIP_NO_ERROR);
            Output to_responder;
            initiator.Start(to_responder);
            // One step is a full round trip; afterwards to_responder holds the initiator's next
            // message.
            for (int i = 0; i < c.steps; ++i) {
                Output to_initiator;
                responder.HandleMessage(static_cast<uint8_t>(to_responder.opcode), to_responder.Payload(), to_initiator);
                initiator.HandleMessage(static_cast<uint8_t>(to_initiator.opcode), to_initiator.Payload(), to_responder);
            }
            const State before = responder.GetState();
            // For "Pake1 first" this sends the initiator's real request bytes under opcode 0x22.
            const auto bytes = c.payload.empty() ? std::vector<uint8_t>(to_responder.payload,
                                                                        to_responder.payload + to_responder.length)
                                                 : from_hex(c.payload);
            Output out;
            responder.HandleMessage(c.opcode, ByteSpan(bytes.data(), bytes.size()), out);
            const Statistics& counts = GetStatistics(Role::kResponder);
            if (!c.reply) {
                // Dropped: the attempt goes on.
                EXPECT_EQ(out.kind, Output::Kind::kNothing);
                EXPECT_EQ(responder.GetState(), before);
                EXPECT_EQ(counts.unexpected_messages, 1u);
                continue;
            }
            ASSERT_EQ(out.kind, Output::Kind::kStatusReport);
            EXPECT_TRUE(out.status == kInvalidParameter);
            EXPECT_EQ(responder.GetState(), State::kFailed);
            EXPECT_EQ(responder.GetFailure(), c.failure);
            // After Pake2 the initiator holds the responder's confirmation: however the
            // attempt ends, it counts as a guess of the passcode.
            const bool after_pake2 = c.steps == 2;
            EXPECT_EQ(responder.IsFailedPasscodeAttempt(), after_pake2);
            // Exactly one per-kind counter moves, the one matching the failure.
            EXPECT_EQ(counts.malformed_messages, c.failure == Failure::kMalformedMessage ? 1u : 0u);
            EXPECT_EQ(counts.invalid_values, c.failure == Failure::kInvalidValue ? 1u : 0u);
            EXPECT_EQ(counts.unexpected_messages, c.failure == Failure::kUnexpectedMessage ? 1u : 0u);
            EXPECT_EQ(counts.failed_passcode_attempts, after_pake2 ? 1u : 0u);
        }
    }));
}

TEST(PaseSession, TheInitiatorRefusesAResponseThatDoesNotAnswerItAndHearsTheResponderEndIt) {
    EXPECT_SIM_OK(RunOnBoard([] {
        struct Case {
            const char* name;
            // Changes the response before the initiator gets it; or, without one, the
            // responder's status report instead of a response.
            std::function<std::vector<uint8_t>(const PbkdfParamResponse&)> response;
            Failure failure;
            bool reply;
        };
        // Re-encodes a decoded response so each case can change exactly one field.
        auto encode = [](PbkdfParamResponse r) {
            uint8_t buffer[kMaxMessageLength];
            MutableByteSpan span(buffer);
            EXPECT_EQ(Encode(r, span), CHIP_NO_ERROR);
            return std::vector<uint8_t>(span.data(), span.data() + span.size());
        };
        const Case cases[] = {
            {"another initiator random",
             [&](const PbkdfParamResponse& r) {
                 PbkdfParamResponse changed = r;
                 // The response no longer echoes the request's random.
                 changed.initiator_random[0] ^= 1;
                 return encode(changed);
             },
             Failure::kInvalidValue, true},
            {"no PBKDF parameters though asked for",
             [&](const PbkdfParamResponse& r) {
                 PbkdfParamResponse changed = r;
                 // Init got no PBKDF parameters, so the initiator asked for them and must get
                 // them.
                 changed.pbkdf_parameters.ClearValue();
                 return encode(changed);
             },
             Failure::kInvalidValue, true},
            {"a malformed response", [](const PbkdfParamResponse&) { return from_hex("15 3001"); },
             Failure::kMalformedMessage, true},
            {"the responder ends it", nullptr, Failure::kPeerStatus, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Responder responder;
            Initiator initiator;
            ASSERT_EQ(responder.Init(FactoryVerifier(), kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
            ASSERT_EQ(initiator.Init(matter_testing::kFactoryPasscode, kCommissionerSessionId, CommissionerParams()),
                      CHIP_NO_ERROR);
            Output request, response, out;
            initiator.Start(request);
            responder.HandleMessage(0x20, request.Payload(), response);
            if (c.response) {
                PbkdfParamResponse decoded;
                ASSERT_EQ(Decode(response.Payload(), decoded), CHIP_NO_ERROR);
                const std::vector<uint8_t> bytes = c.response(decoded);
                initiator.HandleMessage(0x21, ByteSpan(bytes.data(), bytes.size()), out);
            } else {
                initiator.HandleStatusReport(kInvalidParameter, out);
            }
            EXPECT_EQ(initiator.GetState(), State::kFailed);
            EXPECT_EQ(initiator.GetFailure(), c.failure);
            // The initiator never got the responder's confirmation, so the attempt is not counted
            // as a guess.
            EXPECT_FALSE(initiator.IsFailedPasscodeAttempt());
            if (c.reply) {
                ASSERT_EQ(out.kind, Output::Kind::kStatusReport);
                EXPECT_TRUE(out.status == kInvalidParameter);
            } else {
                EXPECT_EQ(out.kind, Output::Kind::kNothing);
            }
        }
    }));
}

TEST(PaseSession, AnAttemptAbandonedBeforePake2IsNotCountedAndOneAbandonedAfterItIs) {
    EXPECT_SIM_OK(RunOnBoard([] {
        for (const bool after_pake2 : {false, true}) {
            SCOPED_TRACE(after_pake2 ? "after Pake2" : "before Pake2");
            ResetStatistics();
            Responder responder;
            Initiator initiator;
            ASSERT_EQ(responder.Init(FactoryVerifier(), kDeviceSessionId, kDeviceParams), CHIP_NO_ERROR);
            ASSERT_EQ(initiator.Init(matter_testing::kFactoryPasscode, kCommissionerSessionId, CommissionerParams()),
                      CHIP_NO_ERROR);
            Output request, response;
            initiator.Start(request);
            responder.HandleMessage(0x20, request.Payload(), response);
            if (after_pake2) {
                Output pake1, pake2;
                initiator.HandleMessage(0x21, response.Payload(), pake1);
                responder.HandleMessage(0x22, pake1.Payload(), pake2);
                // kAwaitingPake3 means the responder has sent Pake2 and, with it, its confirmation
                // cB.
                ASSERT_EQ(responder.GetState(), State::kAwaitingPake3);
            }
            // Abort marks the attempt kFailed; only an attempt after Pake2 counts as a passcode
            // guess.
            responder.Abort();
            EXPECT_EQ(responder.GetState(), State::kFailed);
            EXPECT_EQ(responder.IsFailedPasscodeAttempt(), after_pake2);
            Output out;
            // Once aborted, the responder ignores even a message that would otherwise be handled.
            responder.HandleMessage(0x22, request.Payload(), out);
            EXPECT_EQ(out.kind, Output::Kind::kNothing);
            EXPECT_EQ(GetStatistics(Role::kResponder).failed_passcode_attempts, after_pake2 ? 1u : 0u);
        }
    }));
}

}  // namespace
