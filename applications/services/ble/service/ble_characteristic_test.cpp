// The handshake of one mirrored characteristic: which entries each state accepts, what
// each state encodes, the sequence numbers, the lock held for a whole exchange, and the
// value limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ble/service/ble_service_i.h"
#include "core/memmgr.h"
#include "test/sim_test.h"

namespace {

// The tests rely on kCnt starting with a 4-byte buffer and intercom index 2, which encode's output
// must match. They rely on kSerial starting with no buffer; its entries pass index 0.
const BleCharacteristicDescriptor kCnt{2, {}, 16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE, 4, 0, "Uart Cnt"};
const BleCharacteristicDescriptor kSerial{0, {}, 2, BLE_CHAR_PROPERTY_READ, 0, 0, "Serial Number"};

// Each call allocates a new service object, used only as the parent pointer.
BleServiceObject* parent() { return vexo_alloc<BleServiceObject>(); }

// Lays out one entry as it sits in memory: the 9-byte header copied raw, then the value. The
// header's size is always the value's length, so an empty value gives size 0.
std::vector<uint8_t> entry(uint8_t frame_type, uint32_t seq, const std::vector<uint8_t>& value, uint16_t index = 2) {
    std::vector<uint8_t> out(9 + value.size());
    BleCharacteristicDataHeader header{index, static_cast<uint16_t>(value.size()), frame_type, seq};
    std::memcpy(out.data(), &header, 9);
    if (!value.empty()) std::memcpy(out.data() + 9, value.data(), value.size());
    return out;
}

// Decode reads the vector's bytes in place.
bool decode(BleCharacteristicObject* c, const std::vector<uint8_t>& bytes) {
    return ble_characteristic_decode(c, reinterpret_cast<const BleCharacteristicData*>(bytes.data()));
}

// Room for a header and a 255-byte value, trimmed to what encode reports writing, so it compares
// byte for byte with entry().
std::vector<uint8_t> encode(BleCharacteristicObject* c) {
    std::vector<uint8_t> out(9 + 255);
    out.resize(ble_characteristic_encode(c, reinterpret_cast<BleCharacteristicData*>(out.data())));
    return out;
}

// The lock is a one-slot semaphore: a count of 1 means no exchange holds it.
bool lock_free(BleCharacteristicObject* c) { return vexo_semaphore_get_count(c->lock) == 1; }

// Shared across tests: updates only accumulates, and tx_done is reset by the last exchange test.
int updates = 0;
int tx_done = 0;

TEST(BleCharacteristic, APushFromTheMainProcessorIsAnsweredOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        BleCharacteristicObject* c = ble_characteristic_alloc(&kCnt, parent());
        EXPECT_EQ(c->state, BleCharacteristicStateInit);
        EXPECT_EQ(ble_characteristic_get_data_size(c), 4u);
        // The callback adds the stored size, so the 3-byte push brings updates to 3.
        ble_characteristic_register_update_callback(c, [](size_t size, void*, void*) { updates += int(size); }, c);
        EXPECT_TRUE(decode(c, entry(BleIntercomFrameTypeRequest, 0, {1, 2, 3})));
        EXPECT_EQ(c->state, BleCharacteristicStateModifiedRemote);
        EXPECT_EQ(updates, 3);
        EXPECT_FALSE(lock_free(c));
        EXPECT_TRUE(ble_characteristic_is_modified(c));
        // The answer: a Response entry without value, then Idle, the next number, free.
        EXPECT_EQ(encode(c), entry(BleIntercomFrameTypeResponse, 0, {}));
        EXPECT_EQ(c->state, BleCharacteristicStateIdle);
        EXPECT_EQ(c->sequence_num, 1u);
        EXPECT_TRUE(lock_free(c));
        EXPECT_FALSE(ble_characteristic_is_modified(c));
    }));
}

TEST(BleCharacteristic, APhoneWriteWaitsForTheMainProcessorsAnswer) {
    EXPECT_SIM_OK(simtest::run([] {
        BleCharacteristicObject* c = ble_characteristic_alloc(&kCnt, parent());
        ble_characteristic_register_tx_done_callback(c, [](void*) { ++tx_done; }, nullptr);
        const uint8_t value[2] = {7, 8};
        EXPECT_TRUE(ble_characteristic_set_data(c, value, 2));
        EXPECT_EQ(c->state, BleCharacteristicStateModifiedLocal);
        EXPECT_FALSE(lock_free(c));
        // The value goes out under sequence 0 and the lock stays taken while the characteristic
        // waits.
        EXPECT_EQ(encode(c), entry(BleIntercomFrameTypeRequest, 0, {7, 8}));
        EXPECT_EQ(c->state, BleCharacteristicStateWaitResponse);
        EXPECT_FALSE(lock_free(c));
        // A push meanwhile is refused; the exchange goes on.
        EXPECT_FALSE(decode(c, entry(BleIntercomFrameTypeRequest, 0, {9})));
        EXPECT_EQ(c->state, BleCharacteristicStateWaitResponse);
        EXPECT_EQ(tx_done, 0);
        // The Response closes it: tx_done fires once, the sequence becomes 1 and the lock comes
        // free.
        EXPECT_TRUE(decode(c, entry(BleIntercomFrameTypeResponse, 0, {})));
        EXPECT_EQ(c->state, BleCharacteristicStateIdle);
        EXPECT_EQ(c->sequence_num, 1u);
        EXPECT_EQ(tx_done, 1);
        EXPECT_TRUE(lock_free(c));
    }));
}

TEST(BleCharacteristic, EntriesThatDoNotFitTheStateAreRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        simtest::collect_log();
        struct Case {
            const char* what;
            BleCharacteristicState state;
            uint8_t frame_type;
            std::vector<uint8_t> value;
            bool accepted;
        };
        // Each case starts from a fresh characteristic with its state forced. Frame types are raw
        // numbers named by each case. The size cases run in Idle against kCnt's capacity of 4, so
        // 4 bytes pass and 5 do not.
        const std::vector<Case> cases = {
            {"request in Init", BleCharacteristicStateInit, 1, {1}, true},
            {"request in Idle", BleCharacteristicStateIdle, 1, {1}, true},
            {"request in ModifiedLocal", BleCharacteristicStateModifiedLocal, 1, {1}, false},
            {"request in ModifiedRemote", BleCharacteristicStateModifiedRemote, 1, {1}, false},
            {"request in WaitResponse", BleCharacteristicStateWaitResponse, 1, {1}, false},
            {"response in Init", BleCharacteristicStateInit, 2, {}, false},
            {"response in Idle", BleCharacteristicStateIdle, 2, {}, false},
            {"response in ModifiedRemote", BleCharacteristicStateModifiedRemote, 2, {}, false},
            {"response in WaitResponse", BleCharacteristicStateWaitResponse, 2, {}, true},
            {"unknown type", BleCharacteristicStateIdle, 3, {1}, false},
            {"empty value", BleCharacteristicStateIdle, 1, {}, false},
            {"value at capacity", BleCharacteristicStateIdle, 1, {1, 2, 3, 4}, true},
            {"value past capacity", BleCharacteristicStateIdle, 1, {1, 2, 3, 4, 5}, false},
        };
        for (const Case& c : cases) {
            BleCharacteristicObject* ch = ble_characteristic_alloc(&kCnt, parent());
            ch->state = c.state;
            EXPECT_EQ(decode(ch, entry(c.frame_type, 0, c.value)), c.accepted) << c.what;
        }
        // Only the message is checked, not how many refusals logged it.
        EXPECT_NE(simtest::collected_log().find("Uart Cnt - DECODE_ERROR!"), std::string::npos);
    }));
}

TEST(BleCharacteristic, ASequenceMismatchWarnsAndTakesTheValue) {
    EXPECT_SIM_OK(simtest::run([] {
        simtest::collect_log();
        BleCharacteristicObject* c = ble_characteristic_alloc(&kCnt, parent());
        // In Idle with sequence 1, a Request numbered 5 warns and is still stored.
        c->state = BleCharacteristicStateIdle;
        c->sequence_num = 1;
        EXPECT_TRUE(decode(c, entry(BleIntercomFrameTypeRequest, 5, {4})));
        EXPECT_NE(simtest::collected_log().find("Uart Cnt - sequence mismatch 5 != 1"), std::string::npos);
        EXPECT_EQ(static_cast<const uint8_t*>(ble_characteristic_get_data(c))[0], 4);
    }));
}

TEST(BleCharacteristic, TheFirstValueSetsTheCapacityOfAnEmptyOne) {
    EXPECT_SIM_OK(simtest::run([] {
        BleCharacteristicObject* c = ble_characteristic_alloc(&kSerial, parent());
        EXPECT_EQ(ble_characteristic_get_data(c), nullptr);
        EXPECT_EQ(ble_characteristic_get_max_data_size(c), 0);
        // Without a buffer up to 255 bytes are taken.
        BleCharacteristicObject* big = ble_characteristic_alloc(&kSerial, parent());
        // With no buffer the limit is 255: 256 bytes are refused, and 255 are taken and set that
        // characteristic's capacity.
        EXPECT_FALSE(decode(big, entry(BleIntercomFrameTypeRequest, 0, std::vector<uint8_t>(256, 1), 0)));
        EXPECT_TRUE(decode(big, entry(BleIntercomFrameTypeRequest, 0, std::vector<uint8_t>(255, 1), 0)));
        // A 3-byte first value fixes this one's capacity at 3.
        EXPECT_TRUE(decode(c, entry(BleIntercomFrameTypeRequest, 0, {'S', 'N', '1'}, 0)));
        EXPECT_EQ(ble_characteristic_get_max_data_size(c), 3);
        (void)encode(c);
        // 4 bytes exceed the capacity of 3 and are refused; 1 byte fits and becomes the new size.
        EXPECT_FALSE(decode(c, entry(BleIntercomFrameTypeRequest, 1, {'S', 'N', '1', '2'}, 0)));
        EXPECT_TRUE(decode(c, entry(BleIntercomFrameTypeRequest, 1, {'X'}, 0)));
        EXPECT_EQ(ble_characteristic_get_data_size(c), 1u);
    }));
}

TEST(BleCharacteristic, ResetAndRevertGiveTheLockBack) {
    EXPECT_SIM_OK(simtest::run([] {
        BleCharacteristicObject* remote = ble_characteristic_alloc(&kCnt, parent());
        EXPECT_TRUE(decode(remote, entry(BleIntercomFrameTypeRequest, 0, {1})));
        // Reset frees the lock but leaves the state ModifiedRemote.
        ble_characteristic_reset(remote);
        EXPECT_TRUE(lock_free(remote));
        EXPECT_EQ(remote->state, BleCharacteristicStateModifiedRemote);

        BleCharacteristicObject* reverted = ble_characteristic_alloc(&kCnt, parent());
        EXPECT_TRUE(decode(reverted, entry(BleIntercomFrameTypeRequest, 0, {1})));
        // Revert frees the lock and returns to Init, where a new Request is accepted.
        ble_characteristic_revert(reverted);
        EXPECT_TRUE(lock_free(reverted));
        EXPECT_EQ(reverted->state, BleCharacteristicStateInit);
        // Accepted again afterwards.
        EXPECT_TRUE(decode(reverted, entry(BleIntercomFrameTypeRequest, 0, {2})));

        // A change while the lock is held stores nothing, says so, and the exchange
        // under way goes on.
        BleCharacteristicObject* held = ble_characteristic_alloc(&kCnt, parent());
        const uint8_t first[1] = {5};
        EXPECT_TRUE(ble_characteristic_set_data(held, first, 1));
        EXPECT_EQ(encode(held), entry(BleIntercomFrameTypeRequest, 0, {5}));
        const uint8_t second[1] = {6};
        // The second write waits out the lock timeout and fails. The first value and the
        // WaitResponse state remain.
        EXPECT_FALSE(ble_characteristic_set_data(held, second, 1));
        EXPECT_EQ(static_cast<const uint8_t*>(ble_characteristic_get_data(held))[0], 5);
        EXPECT_EQ(held->state, BleCharacteristicStateWaitResponse);
    }));
}

// How an exchange that cannot complete ends: the lock comes free in every case, and a
// late acceptance of a value whose phone left is taken without effect.
TEST(BleCharacteristic, AnExchangeThatCannotCompleteEndsWithItsLockFree) {
    EXPECT_SIM_OK(simtest::run([] {
        // Reset so the counts below start at 0.
        tx_done = 0;
        // The main processor's value from an Update refused at a later entry.
        BleCharacteristicObject* remote = ble_characteristic_alloc(&kCnt, parent());
        EXPECT_TRUE(decode(remote, entry(BleIntercomFrameTypeRequest, 0, {1})));
        // The push closes without a Response and without advancing the sequence, so a phone write
        // right after goes out under 0.
        ble_characteristic_end_remote(remote);
        EXPECT_TRUE(lock_free(remote));
        EXPECT_EQ(remote->state, BleCharacteristicStateIdle);
        const uint8_t phone[1] = {3};
        EXPECT_TRUE(ble_characteristic_set_data(remote, phone, 1));
        EXPECT_EQ(encode(remote), entry(BleIntercomFrameTypeRequest, 0, {3}));

        // A phone's value not yet sent when the phone left: dropped.
        BleCharacteristicObject* unsent = ble_characteristic_alloc(&kCnt, parent());
        EXPECT_TRUE(ble_characteristic_set_data(unsent, phone, 1));
        // Not yet sent: the value is dropped, the lock is freed, and nothing counts as modified.
        ble_characteristic_abandon_local(unsent);
        EXPECT_TRUE(lock_free(unsent));
        EXPECT_FALSE(ble_characteristic_is_modified(unsent));

        // A phone's value the main processor has: the next write is taken, the late
        // acceptance of the first is quiet, and the second's completes it.
        BleCharacteristicObject* sent = ble_characteristic_alloc(&kCnt, parent());
        ble_characteristic_register_tx_done_callback(sent, [](void*) { ++tx_done; }, nullptr);
        EXPECT_TRUE(ble_characteristic_set_data(sent, phone, 1));
        EXPECT_EQ(encode(sent), entry(BleIntercomFrameTypeRequest, 0, {3}));
        // Sent under 0, then abandoned: late_ack_seq becomes 0 and the sequence becomes 1.
        ble_characteristic_abandon_local(sent);
        EXPECT_TRUE(lock_free(sent));
        EXPECT_EQ(sent->sequence_num, 1u);
        const uint8_t again[1] = {4};
        EXPECT_TRUE(ble_characteristic_set_data(sent, again, 1));
        // The next write goes out numbered 1.
        EXPECT_EQ(encode(sent), entry(BleIntercomFrameTypeRequest, 1, {4}));
        // The late Response numbered 0 is swallowed: no tx_done, and the second write still waits.
        EXPECT_TRUE(decode(sent, entry(BleIntercomFrameTypeResponse, 0, {})));
        EXPECT_EQ(tx_done, 0);
        EXPECT_EQ(sent->state, BleCharacteristicStateWaitResponse);
        // The Response numbered 1 completes the second write.
        EXPECT_TRUE(decode(sent, entry(BleIntercomFrameTypeResponse, 1, {})));
        EXPECT_EQ(tx_done, 1);
        EXPECT_EQ(sent->state, BleCharacteristicStateIdle);
        EXPECT_TRUE(lock_free(sent));
        // Only once: a second Response is refused as before.
        EXPECT_FALSE(decode(sent, entry(BleIntercomFrameTypeResponse, 0, {})));
    }));
}

TEST(BleCharacteristic, AHandleIsSetOnce) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          BleCharacteristicObject* c = ble_characteristic_alloc(&kCnt, parent());
                          // The first set takes 0x1F. The second set halts the run, which
                          // EXPECT_SIM_HALTED expects with the check's message.
                          ble_characteristic_set_handle(c, 0x1F);
                          EXPECT_EQ(ble_characteristic_get_handle(c), 0x1F);
                          ble_characteristic_set_handle(c, 0x20);
                      }),
                      "vexo_check failed");
}

}  // namespace
