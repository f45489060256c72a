// The access control's stored lists' corpus, replayed in the ordinary build.
#include "corpus.h"
#include "matter_acl_records_harness.h"
#include "test/sim_test.h"

TEST(MatterAclRecordsCorpus, EveryStoreLoadsSafelyAndKeepsOnlyValidLists) {
    fuzz::replay_corpus(MATTER_ACL_RECORDS_CORPUS_DIR, fuzz::matter_acl_records_feed);
}
