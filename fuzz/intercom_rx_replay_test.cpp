// The checked-in corpus of the link's receive-path fuzz target, replayed through the same
// harness in the ordinary (sanitized) build.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "intercom_rx_harness.h"
#include "test/sim_test.h"

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> read_corpus() {
    std::vector<Input> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(INTERCOM_RX_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        inputs.push_back({entry.path().filename().string(),
                          std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return inputs;
}

TEST(IntercomRxCorpus, EveryInputPassesTheReceivePathWithoutAStop) {
    static const std::vector<Input> inputs = read_corpus();
    ASSERT_FALSE(inputs.empty());
    EXPECT_SIM_OK(simtest::run([] {
        for (const Input& input : inputs) fuzz::intercom_rx_feed(input.bytes.data(), input.bytes.size());
    }));
}

}  // namespace
