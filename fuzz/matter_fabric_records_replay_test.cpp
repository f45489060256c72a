// The fabric records' corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_fabric_records_harness.h"
#include "test/sim_test.h"

TEST(MatterFabricRecordsCorpus, EveryImageLoadsTheSameFabricsTwiceWithoutAStop) {
    fuzz::replay_corpus(MATTER_FABRIC_RECORDS_CORPUS_DIR, fuzz::matter_fabric_records_feed);
}
