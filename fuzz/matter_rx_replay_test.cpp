// The Matter channel's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_rx_harness.h"
#include "test/sim_test.h"

TEST(MatterRxCorpus, EveryInputPassesTheMatterServiceWithoutAStop) {
    fuzz::replay_corpus(MATTER_RX_CORPUS_DIR, fuzz::matter_rx_feed);
}
