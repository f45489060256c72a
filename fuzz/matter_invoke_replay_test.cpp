// The command path's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_invoke_harness.h"
#include "test/sim_test.h"

TEST(MatterInvokeCorpus, EveryInputPassesTheCommandPathWithoutAStop) {
    fuzz::replay_corpus(MATTER_INVOKE_CORPUS_DIR, fuzz::matter_invoke_feed);
}
