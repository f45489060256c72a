// The group messages' corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_group_rx_harness.h"
#include "test/sim_test.h"

TEST(MatterGroupRxCorpus, EveryGroupDatagramPassesTheMessageLayerWithoutAStopOrAnAnswer) {
    fuzz::replay_corpus(MATTER_GROUP_RX_CORPUS_DIR, fuzz::matter_group_rx_feed);
}
