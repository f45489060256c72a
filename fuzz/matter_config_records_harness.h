// The Matter configuration and key-value store started on stored records as a damaged
// image may leave them: the input is a list of objects (a key chosen among the store's
// Matter keys, data or counter, and the bytes) written in place of the store's contents;
// then the migrations run, the key-value table loads and its cleanup runs, and every
// value is read back in every form (integers, strings, blobs, key-value entries, user
// labels, the counts of the managers). Nothing may stop the system, read past a buffer or
// hand out an unterminated string, and a new key-value entry must read back as written.
//
// Runs on the simulated CPU; the first input starts the services the platform needs and
// the Matter thread, which serves every input after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_config_records_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
