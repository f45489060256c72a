// The CASE responder's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_case_rx_harness.h"
#include "test/sim_test.h"

TEST(MatterCaseRxCorpus, EveryInputEndsWithTheResponderFreeAndWithoutAStop) {
    fuzz::replay_corpus(MATTER_CASE_RX_CORPUS_DIR, fuzz::matter_case_rx_feed);
}
