// The frame bridge's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "test/sim_test.h"
#include "wifi_data_rx_harness.h"

TEST(WifiDataRxCorpus, EveryFrameIsBridgedOrDroppedWithoutAStop) {
    fuzz::replay_corpus(WIFI_DATA_RX_CORPUS_DIR, fuzz::wifi_data_feed);
}
