// The peers' side file's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "peers_file_harness.h"
#include "test/sim_test.h"

TEST(PeersFileCorpus, EveryFileIsReadOrRefusedWithoutAStop) {
    fuzz::replay_corpus(PEERS_FILE_CORPUS_DIR, fuzz::peers_file_feed);
}
