// The checked-in corpora of the fuzz targets, replayed through the same harnesses in the
// ordinary (sanitized) test build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_driver.h"

namespace fuzz {

// Every file of `directory`, in name order.
std::vector<std::vector<uint8_t>> read_corpus(const std::string& directory);

// Feeds every input of the corpus in `directory` to `feed` on a thread of its own while
// "Init" scrubs the threads that end; a test expectation fails on any stop.
void replay_corpus(const std::string& directory, Feed feed);

}  // namespace fuzz
