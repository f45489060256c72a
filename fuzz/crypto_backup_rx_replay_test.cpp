// The key backup channel's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "crypto_backup_rx_harness.h"
#include "test/sim_test.h"

TEST(CryptoBackupRxCorpus, EveryInputPassesTheKeyBackupServerWithoutAStop) {
    fuzz::replay_corpus(CRYPTO_BACKUP_RX_CORPUS_DIR, fuzz::crypto_backup_rx_feed);
}
