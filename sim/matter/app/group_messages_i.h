// The server's group messages: the message layer's group receiver fed with the fabrics'
// group keys, and the groups' commands carried out (group_messages.cpp).
#pragma once

#include "matter/app/server.h"
#include "matter/messaging/exchange.h"
#include "matter/messaging/group_messages.h"

namespace chip {
namespace app {

CHIP_ERROR StartGroupMessages(Messaging::ExchangeManager& exchanges, FabricTable& fabrics);
void StopGroupMessages(Messaging::ExchangeManager& exchanges, FabricTable& fabrics);
// What the receiver did so far.
Messaging::GroupMessageReceiver::Counters GroupMessageCounters();

}  // namespace app
}  // namespace chip
