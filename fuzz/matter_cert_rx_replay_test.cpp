// The certificate code's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_cert_rx_harness.h"
#include "test/sim_test.h"

TEST(MatterCertRxCorpus, EveryInputPassesTheCertificateChecksWithoutAStop) {
    fuzz::replay_corpus(MATTER_CERT_RX_CORPUS_DIR, fuzz::matter_cert_rx_feed);
}
