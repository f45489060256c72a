/*
 * Reads a corpus directory into byte vectors and replays each one through a harness feed on the
 * simulated CPU.
 */
#include "corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "test/sim_test.h"

namespace fuzz {

std::vector<std::vector<uint8_t>> read_corpus(const std::string& directory) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    // Sorting by path gives a fixed replay order, whatever order the directory lists.
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return inputs;
}

void replay_corpus(const std::string& directory, Feed feed) {
    // The lambda handed to run_with_scrubber captures nothing, so the inputs and the feed live in
    // statics it can reach.
    static std::vector<std::vector<uint8_t>> inputs;
    static Feed corpus_feed;
    inputs = read_corpus(directory);
    corpus_feed = feed;
    ASSERT_FALSE(inputs.empty()) << directory;
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        for (const auto& input : inputs) corpus_feed(input.data(), input.size());
    }));
}

}  // namespace fuzz
