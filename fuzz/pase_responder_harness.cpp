/*
 * Runs one PASE attempt per input against a fresh responder and the factory verifier, driven by
 * records that carry raw messages, status reports, aborts, or the messages of a real initiator
 * holding the factory passcode. After each record the responder's answer is checked against the
 * answers allowed in its state. At the end the attempt is aborted. The failed-passcode count must
 * then be 1 exactly when Pake2 was sent and no session formed, and 0 otherwise, and an established
 * session must share the initiator's keys.
 */
#include "pase_responder_harness.h"

#include <tinycrypt/ecc.h>

#include <string.h>

#include "core/check.h"
#include "matter/secure_channel/pase_session.h"
#include "matter_testing/factory_records.h"
#include "matter_testing/pase_factory.h"
#include "vexo_hal/vexo_hal_random.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Pase;

// Adapts the DRBG to the ECC library's random callback: nonzero on success, 0 on failure.
int rng(uint8_t* dest, unsigned size) {
    return Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Built on the first call only and then shared by every input; hardware random and the ECC random
// source are set up before the verifier is filled.
const Responder::Verifier& verifier() {
    static Responder::Verifier* v = nullptr;
    if (v == nullptr) {
        vexo_hal_random_init();
        uECC_set_rng(rng);
        v = new Responder::Verifier();
        matter_testing::FactoryPaseVerifier(*v);
    }
    return *v;
}

SessionParameters params(uint32_t idle, uint32_t active) {
    SessionParameters p;
    p.idle_interval_ms.SetValue(idle);
    p.active_interval_ms.SetValue(active);
    return p;
}

// What the responder said must be something the standard allows at that point.
void check_answer(const Responder& responder, const Output& out, bool was_running) {
    // Once an attempt has ended, nothing an input sends may draw an answer.
    if (!was_running) {
        vexo_check(out.kind == Output::Kind::kNothing);
        return;
    }
    switch (out.kind) {
    case Output::Kind::kNothing:
        // Only a report through the message path is dropped while the attempt runs.
        vexo_check(responder.GetState() != State::kFailed || responder.GetFailure() == Failure::kPeerStatus ||
                   responder.GetFailure() == Failure::kPeerRefusedConfirmation);
        break;
    case Output::Kind::kMessage: {
        // A message is only sent while waiting for the peer's next step, that is after
        // PbkdfParamResponse or Pake2.
        vexo_check(responder.GetState() == State::kAwaitingPake1 || responder.GetState() == State::kAwaitingPake3);
        if (out.opcode == Opcode::kPbkdfParamResponse) {
            PbkdfParamResponse m;
            vexo_check(Decode(out.Payload(), m) == CHIP_NO_ERROR);
            vexo_check(m.responder_session_id == responder.GetLocalSessionId());
        } else {
            vexo_check(out.opcode == Opcode::kPake2);
            Pake2 m;
            vexo_check(Decode(out.Payload(), m) == CHIP_NO_ERROR);
        }
        break;
    }
    case Output::Kind::kStatusReport:
        if (out.status == kEstablishmentSuccess) {
            vexo_check(responder.IsEstablished());
        } else {
            // Any report other than success must be InvalidParameter and leave the responder
            // failed.
            vexo_check(out.status == kInvalidParameter && responder.GetState() == State::kFailed);
        }
        break;
    }
}

}  // namespace

void pase_responder_feed(const uint8_t* data, size_t size) {
    const Responder::Verifier& v = verifier();
    Responder responder;
    vexo_check(responder.Init(v, 0x2001, params(500, 300)) == CHIP_NO_ERROR);

    // The real initiator, started when an input first asks for it. `pending` is its
    // next message; the responder's answers go back to it.
    Initiator initiator;
    bool initiator_started = false;
    Output pending;
    bool pake2_given = false;
    // Cleared per input, so the count checked at the end belongs to this attempt only.
    ResetStatistics();

    size_t at = 0;
    // Each record needs its two header bytes; a lone trailing byte is ignored.
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        size_t length = data[at + 1];
        at += 2;
        // For example, 3 bytes left and a length byte of 10 give a 3-byte record.
        if (length > size - at) length = size - at;
        const uint8_t* bytes = data + at;
        at += length;

        const bool was_running = responder.IsRunning();
        Output out;
        if (op < 0x80) {
            responder.HandleMessage(op, ByteSpan(bytes, length), out);
        } else if (op == 0x82) {
            StatusReport report;
            // The codes are little-endian. A record too short for a code gets the fixed defaults 1
            // and 2 instead.
            report.general_code = length >= 2 ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 1;
            report.protocol_code = length >= 4 ? static_cast<uint16_t>(bytes[2] | bytes[3] << 8) : 2;
            responder.HandleStatusReport(report, out);
        } else if (op == 0x83) {
            responder.Abort();
        } else if (op == 0x80 || op == 0x81) {
            // Started on the first 0x80 or 0x81 record; Start leaves its first message in
            // `pending`.
            if (!initiator_started) {
                vexo_check(initiator.Init(matter_testing::kFactoryPasscode, 0x7001, params(5000, 300)) == CHIP_NO_ERROR);
                initiator.Start(pending);
                initiator_started = true;
            }
            // When the initiator has nothing left to send, the record is skipped, and no answer
            // check runs.
            if (pending.kind == Output::Kind::kNothing) continue;
            Output message = pending;
            if (op == 0x81 && message.kind == Output::Kind::kMessage) {
                // Only min(length, payload length) leading bytes change; 3 bytes over a 100-byte
                // payload alter bytes 0 to 2.
                for (size_t i = 0; i < length && i < message.length; ++i) message.payload[i] ^= bytes[i];
            }
            if (message.kind == Output::Kind::kMessage) {
                responder.HandleMessage(static_cast<uint8_t>(message.opcode), message.Payload(), out);
            } else {
                responder.HandleStatusReport(message.status, out);
            }
        } else {
            // Opcodes 0x84 to 0xFF do nothing.
            continue;
        }
        check_answer(responder, out, was_running);
        // Stays true once any answer has been Pake2.
        pake2_given = pake2_given || (out.kind == Output::Kind::kMessage && out.opcode == Opcode::kPake2);

        // The initiator hears what the responder answered to its own message.
        if (initiator_started && (op == 0x80 || op == 0x81)) {
            // Cleared first, so an answer of nothing leaves the initiator with no next message.
            pending = Output();
            if (out.kind == Output::Kind::kMessage) {
                initiator.HandleMessage(static_cast<uint8_t>(out.opcode), out.Payload(), pending);
            } else if (out.kind == Output::Kind::kStatusReport) {
                initiator.HandleStatusReport(out.status, pending);
            }
        }
    }

    // Ends an attempt that is still running, so the counting below sees its final state.
    responder.Abort();
    const bool counted = pake2_given && !responder.IsEstablished();
    vexo_check(responder.IsFailedPasscodeAttempt() == counted);
    vexo_check(GetStatistics(Role::kResponder).failed_passcode_attempts == (counted ? 1u : 0u));

    if (responder.IsEstablished()) {
        // Only the passcode's holder gets there, and both hold the same keys.
        vexo_check(initiator.IsEstablished());
        const SessionKeys& a = responder.GetEstablishedSession().keys;
        const SessionKeys& b = initiator.GetEstablishedSession().keys;
        vexo_check(memcmp(a.i2r_key, b.i2r_key, sizeof(a.i2r_key)) == 0);
        vexo_check(memcmp(a.r2i_key, b.r2i_key, sizeof(a.r2i_key)) == 0);
    }
}

}  // namespace fuzz
