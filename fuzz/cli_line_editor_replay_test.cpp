// The checked-in corpus of the shell-input fuzz target, replayed through the same
// harness in the ordinary (sanitized) build.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_line_editor_harness.h"
#include "core/thread.h"
#include "test/sim_test.h"

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> read_corpus() {
    std::vector<Input> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(CLI_LINE_EDITOR_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        inputs.push_back({entry.path().filename().string(),
                          std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return inputs;
}

TEST(CliLineEditorCorpus, EveryInputPassesTheShellWithoutAStopOrALeak) {
    static const std::vector<Input> inputs = read_corpus();
    ASSERT_FALSE(inputs.empty());
    simtest::Options options;
    // The shell's threads are joined: "Init" scrubs.
    options.init_scrubs_after_body = true;
    EXPECT_SIM_OK(simtest::run(
        [] {
            VexoThread* feeder = vexo_thread_alloc_ex("feeder", 4096,
                                                      [](void*) -> int32_t {
                                                          for (const Input& input : inputs) {
                                                              fuzz::cli_line_editor_feed(input.bytes.data(),
                                                                                         input.bytes.size());
                                                          }
                                                          simtest::finish();
                                                      },
                                                      nullptr);
            vexo_thread_start(feeder);
        },
        options));
}

}  // namespace
