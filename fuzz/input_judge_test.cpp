// The fuzz driver's limit on one input's time: an input whose harness never returns is
// kept as a timeout finding, under the artifact prefix, and ends the process with
// libFuzzer's timeout status; the input kept is the one that hung, not one before it.
#include "input_judge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The limit's clock, moved on by the harnesses below instead of waiting.
uint64_t fake_now_ms = 0;
uint64_t fake_clock() { return fake_now_ms; }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzInputLimit, AnInputWhoseHarnessNeverReturnsIsKeptAsATimeout) {
    char folder_template[] = "/tmp/fuzz-limit-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::filesystem::path folder(folder_template);
    const std::string prefix = folder.string() + "/";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fuzz::set_artifact_prefix(prefix.c_str());
        fuzz::start_input_limit(25, fake_clock, 1);
        static const uint8_t quick[] = {'q', 'u', 'i', 'c', 'k'};
        static const uint8_t hangs[] = {'h', 'a', 'n', 'g', 's', '!'};
        // An input well within the limit, then one that takes longer and never returns.
        fuzz::judge_input(quick, sizeof quick, [](const uint8_t*, size_t) { fake_now_ms += 20'000; });
        fuzz::judge_input(hangs, sizeof hangs, [](const uint8_t*, size_t) {
            fake_now_ms += 25'001;
            for (;;) pause();
        });
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), fuzz::kTimeoutExitStatus);

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].filename().string().rfind("timeout-6-", 0), 0u) << kept[0];
    EXPECT_EQ(read_file(kept[0]), "hangs!");
    std::filesystem::remove_all(folder);
}

}  // namespace
