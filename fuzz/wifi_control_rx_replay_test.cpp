// The Wi-Fi requests corpus, replayed in the ordinary build.
#include "corpus.h"
#include "test/sim_test.h"
#include "wifi_control_rx_harness.h"

TEST(WifiControlRxCorpus, EveryInputIsAnsweredOrDroppedWithoutAStop) {
    fuzz::replay_corpus(WIFI_CONTROL_RX_CORPUS_DIR, fuzz::wifi_control_feed);
}
