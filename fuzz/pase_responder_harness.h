// What a commissioner's bytes reach in the PASE responder of the commissioning window:
// the messages of one attempt, in any order and with any content, against the factory's
// verifier.
//
// An input is a list of records: an opcode byte, a length byte and that many bytes.
//   0x00..0x7f  a message with that opcode and the bytes as its payload
//   0x80        the next message of a real initiator holding the factory's passcode (it
//               hears every answer of the responder); the bytes are ignored
//   0x81        the same message with the bytes XORed over its start
//   0x82        a StatusReport: general code and protocol code from the first four bytes
//   0x83        the attempt's exchange goes (closed or timed out); the bytes are ignored
// Every input has a responder of its own. What the responder answers must be a message
// that decodes, or a StatusReport that says success only once established; after the
// attempt's end it answers nothing; a session it establishes has the initiator's keys.
// An attempt still running at the end of the input is abandoned (silence until its time
// out). One that sent Pake2 and ended without a session counts once as a failed passcode
// attempt, however it ended; one that did not send Pake2 is not counted.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void pase_responder_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
