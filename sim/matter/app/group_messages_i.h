// The server's group messages: the message layer's group receiver fed with the fabrics'
// group keys, and the groups' commands carried out (group_messages.cpp).
#pragma once

#include "matter/app/server.h"
#include "matter/inet/udp_endpoint.h"
#include "matter/messaging/exchange.h"
#include "matter/messaging/group_messages.h"

namespace chip {
namespace app {

CHIP_ERROR StartGroupMessages(Messaging::ExchangeManager& exchanges, FabricTable& fabrics);
void StopGroupMessages(Messaging::ExchangeManager& exchanges, FabricTable& fabrics);
// The multicast address of a group of a fabric: FF35:0040:FD, the fabric id (64 bits),
// 00, the group id.
Inet::IPAddress GroupMulticastAddress(FabricId fabric, GroupId group);
// The endpoint's memberships brought in line with the groups of the fabrics; all left
// (before the endpoint closes).
void SyncGroupMemberships(Inet::UdpEndpoint& endpoint);
void LeaveGroupMemberships(Inet::UdpEndpoint& endpoint);
// What the receiver did so far.
Messaging::GroupMessageReceiver::Counters GroupMessageCounters();

}  // namespace app
}  // namespace chip
