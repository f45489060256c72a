// The PASE responder's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "pase_responder_harness.h"
#include "test/sim_test.h"

TEST(PaseResponderCorpus, EveryInputEndsInAnAnswerTheStandardAllowsWithoutAStop) {
    fuzz::replay_corpus(PASE_RESPONDER_CORPUS_DIR, fuzz::pase_responder_feed);
}
