// The link's receive-path corpus, replayed in the ordinary build.
#include "corpus.h"
#include "intercom_rx_harness.h"
#include "test/sim_test.h"

TEST(IntercomRxCorpus, EveryInputPassesTheReceivePathWithoutAStop) {
    fuzz::replay_corpus(INTERCOM_RX_CORPUS_DIR, fuzz::intercom_rx_feed);
}
