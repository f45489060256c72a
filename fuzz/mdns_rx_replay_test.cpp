// The Multicast DNS port's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "mdns_rx_harness.h"
#include "test/sim_test.h"

TEST(MdnsRxCorpus, EveryDatagramPassesLwipAndTheResponderWithoutAStop) {
    fuzz::replay_corpus(MDNS_RX_CORPUS_DIR, fuzz::mdns_rx_feed);
}
