/*
 * Decodes the input as a peers file and demands a reason for each refusal. An accepted file must
 * re-encode to the very same bytes, and that encoding must decode again.
 */
#include "peers_file_harness.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board/peers_file.h"
#include "core/check.h"

namespace fuzz {

void peers_file_feed(const uint8_t* data, size_t size) {
    std::string why;
    const std::optional<sim::board::PeersMemory> memory = sim::board::peers_file_decode(data, size, why);
    if (!memory) {
        vexo_check(!why.empty(), "a file refused without a reason");
        return;
    }
    const std::vector<uint8_t> written = sim::board::peers_file_encode(*memory);
    // Byte-exact equality means no accepted file has bytes its decoded content does not account
    // for.
    vexo_check(written.size() == size && std::memcmp(written.data(), data, size) == 0,
               "an accepted file is not what its content writes");
    std::string again;
    vexo_check(sim::board::peers_file_decode(written.data(), written.size(), again).has_value(),
               "a written file does not read back");
}

}  // namespace fuzz
