// The interaction model's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_im_rx_harness.h"
#include "test/sim_test.h"

TEST(MatterImRxCorpus, EveryMessagePassesTheInteractionModelWithoutAStop) {
    fuzz::replay_corpus(MATTER_IM_RX_CORPUS_DIR, fuzz::matter_im_rx_feed);
}
