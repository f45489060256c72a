// The access control's stored lists as a damaged store may leave them: the input is a list
// of records (a fabric index, a 16-bit length, low byte first, then the bytes) written
// under "f/<index>/acl" in place of the store's lists; then the access control loads
// them. Nothing may stop the system or read past a record; every list it keeps must hold
// valid entries of its own fabric within the limits, decide checks without a stop (PASE
// always granted, no auth mode never), and store and load back unchanged.
//
// Runs on the simulated CPU; the first input starts the test platform (its store and the
// test tables) and the Matter thread, which serves every input after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_acl_records_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
