// The status light channel's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "status_lights_rx_harness.h"
#include "test/sim_test.h"

TEST(StatusLightsRxCorpus, EveryInputPassesTheLightServiceWithoutAStop) {
    fuzz::replay_corpus(STATUS_LIGHTS_RX_CORPUS_DIR, fuzz::status_lights_rx_feed);
}
