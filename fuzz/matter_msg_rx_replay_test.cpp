// The operational port's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_msg_rx_harness.h"
#include "test/sim_test.h"

TEST(MatterMsgRxCorpus, EveryDatagramPassesLwipAndTheMessageLayerWithoutAStop) {
    fuzz::replay_corpus(MATTER_MSG_RX_CORPUS_DIR, fuzz::matter_msg_rx_feed);
}
