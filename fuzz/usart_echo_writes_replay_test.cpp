// The serial echo writes corpus, replayed in the ordinary build.
#include "corpus.h"
#include "test/sim_test.h"
#include "usart_echo_writes_harness.h"

TEST(UsartEchoWritesCorpus, EveryWriteIsAnsweredAndEchoedWithinItsLength) {
    fuzz::replay_corpus(USART_ECHO_WRITES_CORPUS_DIR, fuzz::usart_echo_writes_feed);
}
