// The TLS signing channel's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "test/sim_test.h"
#include "tls_crypto_rx_harness.h"

TEST(TlsCryptoRxCorpus, EveryInputPassesTheSigningBackendWithoutAStop) {
    fuzz::replay_corpus(TLS_CRYPTO_RX_CORPUS_DIR, fuzz::tls_crypto_rx_feed);
}
