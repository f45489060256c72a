// Group messages for the operational port, as they reach the device from its network:
// each datagram is put into an IPv6 frame from a peer on the link and goes through lwIP
// and the port's hand-off into the message layer's group receiver (key lookup by session
// id, authentication, the sender's counter) and the server's group commands (membership,
// the ACL with the group as subject, On/Off). The device has one fabric whose
// administrator added key set 1, the key map entries of groups 0x0101 and 0x0202, group
// 0x0101 on the light's endpoint and a Group entry granting it Operate.
//
// The input, datagram after datagram: a header byte, two bytes of length (big-endian, up
// to 2047), then that many bytes (fewer when the input ends). Header bit 0: the bytes are
// sealed as a group message of the fabric's key (the first four are its counter, the
// next two its group id, the next its opcode, the next two the source node's low bytes,
// the rest the interaction model payload); bit 1: the sealed message is sealed with
// another key; bit 2: 250 ms pass first. Without bit 0 the bytes go as they are.
//
// What must hold for every input: no stop; the device answers no group message (nothing
// leaves its port for a sealed one); and afterwards a group On and a group Off with fresh
// counters from a new sender still move the light.
//
// Runs on the simulated CPU, on a VexoThread. The first call starts the stand-in's stack
// with its server on the test network; it lives for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_group_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
