// The factory commands' argument corpus, replayed in the ordinary build.
#include "corpus.h"
#include "factory_args_harness.h"
#include "test/sim_test.h"

TEST(FactoryArgsCorpus, EveryArgumentTextEndsItsCommandCleanly) {
    fuzz::replay_corpus(FACTORY_ARGS_CORPUS_DIR, fuzz::factory_args_feed);
}
