// The shell-input corpus, replayed in the ordinary build.
#include "cli_line_editor_harness.h"
#include "corpus.h"
#include "test/sim_test.h"

TEST(CliLineEditorCorpus, EveryInputPassesTheShellWithoutAStopOrALeak) {
    fuzz::replay_corpus(CLI_LINE_EDITOR_CORPUS_DIR, fuzz::cli_line_editor_feed);
}
