// The stored groups' and key sets' corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_group_records_harness.h"
#include "test/sim_test.h"

TEST(MatterGroupRecordsCorpus, EveryStoredRecordIsReadAndWrittenOverWithoutAStop) {
    fuzz::replay_corpus(MATTER_GROUP_RECORDS_CORPUS_DIR, fuzz::matter_group_records_feed);
}
