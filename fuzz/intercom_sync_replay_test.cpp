// The start-up sync corpus, replayed in the ordinary build.
#include "corpus.h"
#include "intercom_sync_harness.h"
#include "test/sim_test.h"

TEST(IntercomSyncCorpus, EveryScriptThatAnswersEveryByteBringsTheLinkUp) {
    fuzz::replay_corpus(INTERCOM_SYNC_CORPUS_DIR, fuzz::intercom_sync_feed);
}
