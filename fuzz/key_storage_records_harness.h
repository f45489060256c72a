// Key storage reading records from a damaged image: the input is the common flash's
// contents (the key-storage region, cut or filled up with erased bytes to its 20 KB).
// Every partition is listed, every listed record is looked up and one more record is
// appended, as the factory shell and the services would; each result is checked against
// what the storage promises.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void key_storage_records_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
