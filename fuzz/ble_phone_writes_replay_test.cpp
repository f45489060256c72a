// The phone writes corpus, replayed in the ordinary build.
#include "ble_phone_writes_harness.h"
#include "corpus.h"
#include "test/sim_test.h"

TEST(BlePhoneWritesCorpus, EveryWriteIsAnsweredWithoutAStop) {
    fuzz::replay_corpus(BLE_PHONE_WRITES_CORPUS_DIR, fuzz::ble_phone_writes_feed);
}
