// The Wi-Fi service's requests on link channel 1 fed with arbitrary bytes, into the real
// service, SDK stand-in and network processor model (the link is a stand-in, wifi_world.h).
//
// wifi_control_feed: the input, payload after payload, is one header byte, bit 7 set
// when the chip gets a tick to itself before the next payload, bits 6-0 the payload's
// size, where 127 means exactly one request (100 bytes); then the payload's bytes. Each
// payload is dispatched into the channel-1 receive callback as the link's receive
// thread does. What must hold: every response is 1016 bytes; every 100-byte request is
// answered once with its own type (a scan when its results are in), and every payload
// of another size is dropped with a warning and no answer; afterwards Init is still
// answered. The input is judged once the harness's own Init, sent after it, has been
// answered, every count is met and no scan runs: the service takes requests in order, so
// nothing but a push can follow. Short of that (an answer missing or one too many) it is
// judged after 6 s without a frame, longer than the longest silence of a request.
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running. The first call builds the world, which lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void wifi_control_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
