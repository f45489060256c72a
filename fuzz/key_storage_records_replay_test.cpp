// Key storage's damaged-image corpus, replayed in the ordinary build.
#include "corpus.h"
#include "key_storage_records_harness.h"
#include "test/sim_test.h"

TEST(KeyStorageRecordsCorpus, EveryImageIsReadWithoutAStop) {
    fuzz::replay_corpus(KEY_STORAGE_RECORDS_CORPUS_DIR, fuzz::key_storage_records_feed);
}
