// The crypto layer's peer-input corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_crypto_peer_harness.h"
#include "test/sim_test.h"

TEST(MatterCryptoPeerCorpus, EveryInputPassesThePeerChecksWithoutAStop) {
    fuzz::replay_corpus(MATTER_CRYPTO_PEER_CORPUS_DIR, fuzz::matter_crypto_peer_feed);
}
