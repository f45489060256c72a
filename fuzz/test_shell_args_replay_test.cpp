// The Wi-Fi test commands' corpus, replayed in the ordinary build.
#include "corpus.h"
#include "test/sim_test.h"
#include "test_shell_args_harness.h"

TEST(TestShellArgsCorpus, EveryInputIsAnsweredWithoutAStop) {
    fuzz::replay_corpus(TEST_SHELL_ARGS_CORPUS_DIR, fuzz::test_shell_args_feed);
}
