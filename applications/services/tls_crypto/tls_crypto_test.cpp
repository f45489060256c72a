// The TLS signing backend on the board, end to end through the main processor's
// stand-in on channel 7: certificates byte for byte, signatures that verify under the
// public key the main processor derives itself from the provisioned record (read over
// the key backup channel), wrapped and unwrapped keys, and every bad request's outcome.
#include "tls_crypto/tls_crypto.h"
#include "tls_crypto/tls_crypto_i.h"

#include <string>

#include "mainproc/device_services.h"
#include "test/device_services_board.h"
#include "test/sim_test.h"

namespace {

using devicetest::Bytes;
using devicetest::kKeyBackup;
using devicetest::kTlsCrypto;
using sim::mainproc::TlsAnswer;

// The time each answer is awaited before the test records it as missing.
constexpr uint32_t kAnswerMs = 2000;

// Builds deterministic bytes, i*31+7 modulo 256, so byte 0 is 7 and byte 1 is 38; a signature can
// then be checked against the same message rebuilt later.
Bytes message_of(size_t size) {
    Bytes message(size);
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 31 + 7);
    return message;
}

// Stores certificates of 512 and 800 bytes under ids 16 and 17, plus both private keys. The
// intermediate key is always wrapped; the device key takes the caller's flags, unwrapped by
// default.
void provision_both(uint32_t device_key_flags = 0) {
    devicetest::provision({
        {VexoHalCryptoKeyTypeCrtDerEcdsa256, 16, devicetest::certificate(512, 0x40)},
        {VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, devicetest::certificate(800, 0x80)},
        {VexoHalCryptoKeyTypeEcdsaPriv256, 16, devicetest::intermediate_private_key(), VexoHalCryptoKeyFlagWrap},
        {VexoHalCryptoKeyTypeEcdsaPriv256, 17, devicetest::device_private_key(), device_key_flags},
    });
}

// Waits for the answer at the given arrival index. On a timeout it records a failure and returns a
// default answer, so the caller's checks still run and report.
TlsAnswer answer(size_t index) {
    std::optional<TlsAnswer> got = devicetest::board().services->wait_tls(index, kAnswerMs);
    EXPECT_TRUE(got.has_value()) << "no answer " << index;
    return got.value_or(TlsAnswer{});
}

// Two requests are sent back to back and answered in order, each echoing its own id; the device
// certificate fills all 800 bytes of the field.
TEST(TlsCryptoCertificates, EachKeyIdReturnsItsRecordByteForByte) {
    provision_both();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kTlsCrypto).services;
        services.get_certificate(0x1234, 1);
        services.get_certificate(0xBEEF, 0);
        const TlsAnswer device = answer(0);
        EXPECT_EQ(device.type, 0);
        EXPECT_EQ(device.status, TlsCryptoStatusOk);
        EXPECT_EQ(device.id, 0x1234);
        EXPECT_EQ(device.certificate_length(), 800u);
        EXPECT_EQ(device.certificate(), devicetest::certificate(800, 0x80));
        const TlsAnswer intermediate = answer(1);
        EXPECT_EQ(intermediate.id, 0xBEEF);
        EXPECT_EQ(intermediate.status, TlsCryptoStatusOk);
        EXPECT_EQ(intermediate.certificate(), devicetest::certificate(512, 0x40));
        EXPECT_TRUE(devicetest::log_has("[D][TlsCrypto] GetCertificate OK"));
        EXPECT_EQ(services.bad_payloads(7), 0u);
    }, devicetest::options()));
}

TEST(TlsCryptoSignatures, AnUnwrappedDeviceKeySignsVerifiablyAndWarnsEachTime) {
    provision_both();
    devicetest::expect_ok_within_stacks(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kTlsCrypto | kKeyBackup).services;
        // The main processor's own copy of the key: the record in a backup of the area.
        const std::optional<Bytes> image = services.backup_region();
        ASSERT_TRUE(image.has_value());
        // All bits start set, so the check below proves the record's flags were really read back,
        // with the wrap bit clear.
        uint32_t flags = 0xFFFFFFFF;
        // Finds the device private key, type and id 17, in the backup image, so signatures are
        // checked against a key the service did not hand over.
        const std::optional<Bytes> key = sim::mainproc::find_key_record(*image, VexoHalCryptoKeyTypeEcdsaPriv256, 17, &flags);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(flags & VexoHalCryptoKeyFlagWrap, 0u);

        // The two sizes cover the shortest message and the largest one allowed, 800 bytes.
        const Bytes short_message = message_of(1);
        const Bytes long_message = message_of(800);
        services.sign(7, 1, short_message);
        services.sign(8, 1, long_message);
        const TlsAnswer first = answer(0);
        const TlsAnswer second = answer(1);
        for (const TlsAnswer* a : {&first, &second}) {
            EXPECT_EQ(a->type, 1);
            EXPECT_EQ(a->status, TlsCryptoStatusOk);
            EXPECT_GT(a->signature_length(), 0u);
            // A DER ECDSA P-256 signature is at most 72 bytes, well inside the 80-byte field.
            EXPECT_LE(a->signature_length(), 72u);
        }
        EXPECT_EQ(first.id, 7);
        EXPECT_EQ(second.id, 8);
        EXPECT_TRUE(sim::mainproc::verify_p256_signature(*key, short_message, first.signature()));
        EXPECT_TRUE(sim::mainproc::verify_p256_signature(*key, long_message, second.signature()));
        // Checking a signature against the other message must fail, so the verification is shown
        // to depend on the message.
        EXPECT_FALSE(sim::mainproc::verify_p256_signature(*key, long_message, first.signature()));
        // The warning comes once per signing with an unwrapped key, so two signings give two
        // lines.
        EXPECT_EQ(devicetest::log_count("[W][TlsCrypto] Using unwrapped private key"), 2u);
        EXPECT_EQ(devicetest::log_count("[D][TlsCrypto] SignMessage OK"), 2u);
        // The private key's bytes must not appear anywhere in the log.
        EXPECT_FALSE(devicetest::log_shows(devicetest::device_private_key()));
    }, devicetest::options()));
}

// Key id 0 signs with the wrapped intermediate key, and the signature verifies under the plain key
// with no warning logged.
TEST(TlsCryptoSignatures, AWrappedKeySignsUnderThePlainKeyWithoutAWarning) {
    provision_both();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kTlsCrypto).services;
        const Bytes message = message_of(300);
        services.sign(0x0102, 0, message);
        const TlsAnswer signed_message = answer(0);
        EXPECT_EQ(signed_message.status, TlsCryptoStatusOk);
        EXPECT_EQ(signed_message.id, 0x0102);
        EXPECT_TRUE(sim::mainproc::verify_p256_signature(devicetest::intermediate_private_key(), message,
                                                         signed_message.signature()));
        EXPECT_FALSE(devicetest::log_has("[W][TlsCrypto] Using unwrapped private key"));
        EXPECT_FALSE(devicetest::log_shows(devicetest::intermediate_private_key()));
    }, devicetest::options()));
}

// With nothing stored, both request types fail at the storage read and still answer ErrorInternal
// with their own type and id; the log line ends with the status number 2.
TEST(TlsCryptoSignatures, WithNothingProvisionedBothTypesAnswerErrorWithTheirIds) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kTlsCrypto).services;
        services.get_certificate(41, 1);
        services.sign(42, 1, message_of(32));
        const TlsAnswer certificate = answer(0);
        const TlsAnswer signature = answer(1);
        EXPECT_EQ(certificate.type, 0);
        EXPECT_EQ(certificate.id, 41);
        EXPECT_EQ(certificate.status, TlsCryptoStatusErrorInternal);
        EXPECT_EQ(signature.type, 1);
        EXPECT_EQ(signature.id, 42);
        EXPECT_EQ(signature.status, TlsCryptoStatusErrorInternal);
        EXPECT_TRUE(devicetest::log_has("[E][TlsCrypto] GetCertificate (41) failed with error: 2"));
        EXPECT_TRUE(devicetest::log_has("[E][TlsCrypto] SignMessage (42) failed with error: 2"));
    }, devicetest::options()));
}

// The callbacks are called by hand on this thread. The second receive replaces the first in the
// single request slot before the event is handled, so one answer comes back: id 2, with the
// 512-byte intermediate certificate.
TEST(TlsCryptoRequests, RequestsThatArriveBeforeHandlingAreMergedAndOnlyTheLatestIsAnswered) {
    provision_both();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(0).services;
        // The service built on this thread, its loop not running: two requests come in
        // before it takes one.
        TlsCrypto* instance = tls_crypto_alloc();
        TlsCryptoRequest first{};
        first.type = TlsCryptoRequestTypeGetCertificate;
        first.id = 1;
        first.key_id = TlsCryptoKeyIdDevice;
        TlsCryptoRequest second = first;
        second.id = 2;
        second.key_id = TlsCryptoKeyIdIntermediate;
        tls_crypto_intercom_rx_callback(&first, sizeof first, instance);
        tls_crypto_intercom_rx_callback(&second, sizeof second, instance);
        tls_crypto_custom_event_callback(TlsCryptoEventRequest, instance);
        // The predicate never holds, so this only lets 200 ms pass for any answer to arrive.
        services.wait(200, [] { return false; });
        ASSERT_EQ(services.tls_answers().size(), 1u);
        const TlsAnswer& answered = services.tls_answers()[0];
        EXPECT_EQ(answered.id, 2);
        EXPECT_EQ(answered.status, TlsCryptoStatusOk);
        EXPECT_EQ(answered.certificate(), devicetest::certificate(512, 0x40));
        // Events that name no request do nothing.
        tls_crypto_custom_event_callback(0x2, instance);
        services.wait(100, [] { return false; });
        EXPECT_EQ(services.tls_answers().size(), 1u);
    }, devicetest::options()));
}

// Each bad request and what comes back: an error answer with the request's type and id,
// or nothing at all for a payload of the wrong size. A good request after all of them is
// still answered: nothing stopped the service.
struct BadRequest {
    const char* name;
    std::function<void(sim::mainproc::DeviceServicesPeer&)> send;
    // False for a payload of the wrong size, where no answer may come at all.
    bool answered;
    // The type the error answer must echo, out-of-range types included.
    uint8_t type;
    // The id the error answer must echo.
    uint16_t id;
};

TEST(TlsCryptoBadInput, EveryBadRequestGetsItsOutcomeAndTheServiceGoesOn) {
    // Key id 0's certificate is 801 bytes, one more than the field holds, and no intermediate
    // private key is stored, so both key-0 requests must fail.
    devicetest::provision({
        {VexoHalCryptoKeyTypeCrtDerEcdsa256, 16, devicetest::certificate(801, 0x10)},
        {VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, devicetest::certificate(100, 0x20)},
        {VexoHalCryptoKeyTypeEcdsaPriv256, 17, devicetest::device_private_key()},
    });
    devicetest::expect_ok_within_stacks(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kTlsCrypto).services;
        using Peer = sim::mainproc::DeviceServicesPeer;
        // Builds a sender of a payload of the given size with every byte set to 1.
        auto sized = [](size_t size) {
            return [size](Peer& p) { p.send_tls_payload(Bytes(size, 0x01)); };
        };
        // Builds a full 812-byte request by hand so the type can be out of range. Byte 0 is the
        // type, bytes 2 and 3 the id little-endian (100 gives 0x64, 0x00), and byte 4 key id 1.
        auto typed = [](uint8_t type, uint16_t id) {
            return [type, id](Peer& p) {
                Bytes payload(812, 0);
                payload[0] = type;
                payload[2] = static_cast<uint8_t>(id);
                payload[3] = static_cast<uint8_t>(id >> 8);
                payload[4] = 1;
                p.send_tls_payload(payload);
            };
        };
        // 808 bytes is a response's size, and it is dropped like any wrong size. The
        // message-length rows send 800 bytes of data but state 801 or 2^32-1 as the length.
        const std::vector<BadRequest> table = {
            {"811 bytes", sized(811), false, 0, 0},
            {"813 bytes", sized(813), false, 0, 0},
            {"one byte", sized(1), false, 0, 0},
            {"808 bytes", sized(808), false, 0, 0},
            {"type 2", typed(2, 100), true, 2, 100},
            {"type 255", typed(255, 101), true, 255, 101},
            {"certificate of key 2", [](Peer& p) { p.get_certificate(102, 2); }, true, 0, 102},
            {"certificate of key 255", [](Peer& p) { p.get_certificate(103, 255); }, true, 0, 103},
            {"signature with key 2", [](Peer& p) { p.sign(104, 2, message_of(10)); }, true, 1, 104},
            {"certificate of 801 bytes", [](Peer& p) { p.get_certificate(105, 0); }, true, 0, 105},
            {"message length 801", [](Peer& p) { p.sign(106, 1, message_of(800), 801); }, true, 1, 106},
            {"message length 2^32-1", [](Peer& p) { p.sign(107, 1, message_of(800), 0xFFFFFFFF); }, true, 1, 107},
            {"no intermediate key", [](Peer& p) { p.sign(108, 0, message_of(10)); }, true, 1, 108},
        };
        // Counts the answers expected so far; answers are indexed by arrival, so silent rows must
        // not advance it.
        size_t answers = 0;
        for (const BadRequest& row : table) {
            SCOPED_TRACE(row.name);
            row.send(services);
            if (row.answered) {
                const TlsAnswer a = answer(answers++);
                EXPECT_EQ(a.type, row.type);
                EXPECT_EQ(a.id, row.id);
                EXPECT_EQ(a.status, TlsCryptoStatusErrorInternal);
            } else {
                // For silent rows, wait 100 ms and confirm that the number of answers did not
                // grow.
                services.wait(100, [] { return false; });
                EXPECT_EQ(services.tls_answers().size(), answers);
            }
        }
        EXPECT_TRUE(devicetest::log_has("[W][TlsCrypto] Request of 811 bytes dropped, expected 812"));
        EXPECT_TRUE(devicetest::log_has("[W][TlsCrypto] Request of 813 bytes dropped, expected 812"));
        EXPECT_TRUE(devicetest::log_has("[E][TlsCrypto] Unknown request type 255 (101)"));
        // No bad row reached the unwrapped device key: over-long messages are refused before the
        // key read, and the other signing rows name keys that are not stored.
        EXPECT_FALSE(devicetest::log_has("[W][TlsCrypto] Using unwrapped private key"));
        // Nothing was signed for the bad lengths, and the service still answers.
        services.sign(200, 1, message_of(800));
        // The good request's answer follows all the bad rows' answers, at index `answers`.
        const TlsAnswer good = answer(answers);
        EXPECT_EQ(good.status, TlsCryptoStatusOk);
        EXPECT_TRUE(sim::mainproc::verify_p256_signature(devicetest::device_private_key(), message_of(800),
                                                         good.signature()));
        EXPECT_EQ(services.bad_payloads(7), 0u);
    }, devicetest::options()));
}

}  // namespace
