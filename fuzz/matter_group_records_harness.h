// The fabrics' stored groups and group key sets as a damaged flash image may hold them:
// the input is a list of records (a kind: 0 the group table, 1 the key sets, 2 the group
// key map; a fabric index; a 16-bit length, low byte first; then the bytes) written under
// "f/<index>/gt", "f/<index>/gk" and "f/<index>/gm" in place of what the store held. Then
// a controller of fabric 1 reads them through Group Key Management and Groups (the key
// sets' indices and each set, the GroupTable and GroupKeyMap attributes, the membership)
// and writes a key set, a group and the map over them. Nothing may stop the system or
// read past a record; every command is answered; no answer holds an epoch key; what is
// listed stays within the limits (the IPK's set 0 listed first); a write answered Success
// reads back.
//
// Runs on the simulated CPU; the first input starts the test platform, the Matter thread
// and a commissioned fabric, which serve every input after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_group_records_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
