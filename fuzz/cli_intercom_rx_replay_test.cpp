// The remote shell's receive-path corpus, replayed in the ordinary build.
#include "cli_intercom_rx_harness.h"
#include "corpus.h"
#include "test/sim_test.h"

TEST(CliIntercomRxCorpus, EveryInputPassesTheRemoteShellWithoutAStop) {
    fuzz::replay_corpus(CLI_INTERCOM_RX_CORPUS_DIR, fuzz::cli_intercom_rx_feed);
}
