// The object store's opening corpus, replayed in the ordinary build.
#include "corpus.h"
#include "nvm3_open_harness.h"
#include "test/sim_test.h"

TEST(Nvm3OpenCorpus, EveryAreaOpensAndKeepsWhatItHolds) {
    fuzz::replay_corpus(NVM3_OPEN_CORPUS_DIR, fuzz::nvm3_open_feed);
}
