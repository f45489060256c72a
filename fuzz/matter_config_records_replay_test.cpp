// The Matter stored records' corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_config_records_harness.h"
#include "test/sim_test.h"

TEST(MatterConfigRecordsCorpus, EveryImageStartsTheStoreAndReadsBackSafely) {
    fuzz::replay_corpus(MATTER_CONFIG_RECORDS_CORPUS_DIR, fuzz::matter_config_records_feed);
}
