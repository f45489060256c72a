// The channel-5 frames corpus, replayed in the ordinary build.
#include "ble_frames_harness.h"
#include "corpus.h"
#include "test/sim_test.h"

TEST(BleFramesCorpus, EveryFrameIsAnsweredOrDroppedWithoutAStop) {
    fuzz::replay_corpus(BLE_FRAMES_CORPUS_DIR, fuzz::ble_frames_feed);
}
