// The TAP bridge's corpus, replayed in the ordinary build.
#include "corpus.h"
#include "net_tap_frames_harness.h"
#include "test/sim_test.h"

TEST(NetTapFramesCorpus, EveryFrameIsTakenInOrDroppedAndCountedWithoutAStop) {
    fuzz::replay_corpus(NET_TAP_FRAMES_CORPUS_DIR, fuzz::net_tap_frames_feed);
}
