// The flash object store service: its start-up, its calls over the store (true exactly
// when the store succeeds), its lock, and persistence across restarts of the device.
#include <cstring>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "core/thread.h"
#include "flash/flash.h"
#include "nvm/nvm.h"
#include "nvm/nvm_i.h"
#include "nvm3_default.h"
#include "test/sim_test.h"

namespace {

// What the Wi-Fi service would publish; the store waits for it.
void wifi_stand_in() { vexo_record_create(NVM_RECORD_WIFI, nullptr); }

// The "wifi" record is published first because nvm_on_system_start waits for it. The hook then
// runs on this thread, so the store is open and the Nvm record exists before the record is opened.
Nvm* start_store() {
    wifi_stand_in();
    nvm_on_system_start();
    return static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
}

// Byte i is seed + 7·i cut to 8 bits. For seed 1 that gives 1, 8, 15, … and at i = 37, 260 wraps
// to 4. Neighbouring bytes differ, so a read from the wrong offset fails the memcmp.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// ---- Start-up

TEST(NvmStart, WaitsForWifiThenOpensTheStoreAndPublishesNvm) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        simtest::collect_log();
        // The hook gets its own thread because nvm_on_system_start blocks until "wifi" exists.
        // This thread can then inspect the state while the hook is still waiting.
        VexoThread* hook = vexo_thread_alloc_ex(
            "Hook thread", 2048,
            [](void*) -> int32_t {
                nvm_on_system_start();
                return 0;
            },
            nullptr);
        vexo_thread_start(hook);
        // 100 ms lets the hook reach its wait before the checks below, so the checks see the
        // blocked state and not a hook that has not run yet.
        vexo_delay_ms(100);
        // Without "wifi" the hook waits: no lock, no store.
        EXPECT_EQ(nvm_instance()->lock, nullptr);
        EXPECT_EQ(nvm3_defaultHandle->store, nullptr);
        EXPECT_EQ(simtest::collected_log().find("Init OK"), std::string::npos);

        // Publishing "wifi" releases the waiting hook. The checks below then require that the
        // record it publishes is the instance nvm_instance() returns.
        wifi_stand_in();
        Nvm* nvm = static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
        EXPECT_EQ(nvm, nvm_instance());
        ASSERT_NE(nvm->lock, nullptr);
        // The lock must be of the normal mutex type.
        EXPECT_EQ(nvm->lock->type, VexoMutexTypeNormal);
        EXPECT_NE(nvm3_defaultHandle->store, nullptr);
        // The match includes the level tag and the colour-reset escape, so any change in the log
        // format fails this. On failure the whole collected log is printed.
        EXPECT_NE(simtest::collected_log().find("[I][Nvm] \x1b[0mInit OK\r\n"), std::string::npos)
            << simtest::collected_log();
        // The join succeeds only once the hook has returned, which shows the start-up finished
        // after "wifi" appeared.
        EXPECT_TRUE(vexo_thread_join(hook));
        vexo_thread_free(hook);
    }));
}

// start_store has already run the start hook once. The second call must fail a vexo_check and halt
// the simulation, not open the store again.
TEST(NvmStart, ASecondRunStops) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          start_store();
                          nvm_on_system_start();
                      }),
                      "vexo_check failed");
}

// The store takes the lock in every call, opening included: without the lock made
// first, opening stops the system.
TEST(NvmStart, TheStoreCannotOpenBeforeTheLockExists) {
    // nvm3_initDefault is called with no prior nvm_on_system_start, so no lock exists yet, and the
    // run must halt.
    EXPECT_SIM_HALTED(simtest::run([] { (void)nvm3_initDefault(); }), "vexo_check failed");
}

// ---- Calls: true exactly when the store succeeds

TEST(NvmCalls, TheEdgeCasesOfTheStore) {
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        size_t len = 0;
        // Nothing has been written under 0x10000, so exists reports false.
        EXPECT_FALSE(nvm_exists(nvm, 0x10000, &len));

        const std::vector<uint8_t> bond = pattern(116, 1);
        EXPECT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond.data(), bond.size()));
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
        EXPECT_EQ(len, 116u);
        // exists accepts a null length pointer when only presence matters.
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, nullptr));

        uint32_t value = 0;
        // The chain is 5 → 6 (increment reporting its value) → 7 (increment with a null out
        // pointer, which is allowed). The read confirms 7.
        EXPECT_TRUE(nvm_write_counter(nvm, 0x10002, 5));
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x10002, &value));
        EXPECT_EQ(value, 6u);
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x10002, nullptr));
        EXPECT_TRUE(nvm_read_counter(nvm, 0x10002, &value));
        EXPECT_EQ(value, 7u);

        const std::vector<uint8_t> object = pattern(150, 9);
        std::vector<uint8_t> out(150);
        EXPECT_TRUE(nvm_write(nvm, 0x10003, object.data(), object.size()));
        EXPECT_FALSE(nvm_read(nvm, 0x10003, out.data(), 100));
        // Offset 50 plus 100 bytes ends exactly at 150, so the read is accepted. At 111, 51 + 100
        // = 151 passes the end and is refused.
        EXPECT_TRUE(nvm_read_partial(nvm, 0x10003, out.data(), 50, 100));
        EXPECT_EQ(0, memcmp(out.data(), object.data() + 50, 100));
        EXPECT_FALSE(nvm_read_partial(nvm, 0x10003, out.data(), 51, 100));
        EXPECT_TRUE(nvm_read(nvm, 0x10003, out.data(), 150));
        EXPECT_EQ(out, object);

        // The store's keys have 20 bits.
        EXPECT_FALSE(nvm_write(nvm, 0x100000, object.data(), 1));
        // 0xFFFFF is the largest 20-bit key and is accepted, while 0x100000 needs a 21st bit and
        // is refused.
        EXPECT_TRUE(nvm_write(nvm, 0xFFFFF, object.data(), 1));
        EXPECT_FALSE(nvm_exists(nvm, NvmKeyRangeMax, &len));

        // After erase_all, each listed key is gone, including the boundary key 0xFFFFF.
        EXPECT_TRUE(nvm_erase_all(nvm));
        for (uint32_t key : {0x10001u, 0x10002u, 0x10003u, 0xFFFFFu}) {
            EXPECT_FALSE(nvm_exists(nvm, key, &len)) << std::hex << key;
        }
    }));
}

TEST(NvmCalls, FailuresOfTheStoreAreFalse) {
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        // 4093 bytes is one more than the 4092-byte largest object, so the write case below must
        // fail.
        const std::vector<uint8_t> data = pattern(4093, 3);
        std::vector<uint8_t> out(4093);
        uint32_t value = 0;
        // These two objects are the targets of the wrong-kind cases. ASSERT stops the test if they
        // cannot even be set up.
        ASSERT_TRUE(nvm_write(nvm, 0x20000, data.data(), 10));
        ASSERT_TRUE(nvm_write_counter(nvm, 0x20001, 1));

        struct Case {
            const char* what;
            bool result;
        };
        const Case cases[] = {
            {"read of a counter as data", nvm_read(nvm, 0x20001, out.data(), 4)},
            {"partial read of a counter", nvm_read_partial(nvm, 0x20001, out.data(), 0, 4)},
            {"counter read of data", nvm_read_counter(nvm, 0x20000, &value)},
            {"increment of data", nvm_increment_counter(nvm, 0x20000, &value)},
            {"increment of a missing key", nvm_increment_counter(nvm, 0x20002, &value)},
            {"counter read of a missing key", nvm_read_counter(nvm, 0x20002, &value)},
            {"read of a missing key", nvm_read(nvm, 0x20002, out.data(), 1)},
            {"delete of a missing key", nvm_delete(nvm, 0x20002)},
            {"read longer than the object", nvm_read(nvm, 0x20000, out.data(), 11)},
            {"partial read past the end", nvm_read_partial(nvm, 0x20000, out.data(), 10, 1)},
            {"partial read from far beyond", nvm_read_partial(nvm, 0x20000, out.data(), SIZE_MAX, 2)},
            {"write of 4093 bytes", nvm_write(nvm, 0x20003, data.data(), 4093)},
            {"counter write of a wide key", nvm_write_counter(nvm, 0x100000, 1)},
            {"delete of a wide key", nvm_delete(nvm, 0xFFFFFFFF)},
        };
        // The case name is attached to any failure message.
        for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;
        // Nothing of it changed the store.
        EXPECT_TRUE(nvm_read(nvm, 0x20000, out.data(), 10));
        EXPECT_TRUE(nvm_read_counter(nvm, 0x20001, &value));
        EXPECT_EQ(value, 1u);
        EXPECT_FALSE(nvm_exists(nvm, 0x20003, nullptr));
        // The first delete succeeds. The second finds nothing and returns false, the same as a
        // missing key.
        EXPECT_TRUE(nvm_delete(nvm, 0x20000));
        EXPECT_FALSE(nvm_delete(nvm, 0x20000));
    }));
}

TEST(NvmCalls, ObjectsOfEverySize) {
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        // 0 bytes is an object; 4092 bytes is the largest, and it spans pages.
        const size_t sizes[] = {0, 1, 3, 4, 5, 116, 510, 1019, 4091, 4092};
        uint32_t key = 0x30000;
        for (size_t size : sizes) {
            const std::vector<uint8_t> data = pattern(size, static_cast<uint8_t>(size));
            const uint8_t none = 0;
            // For size 0, a pointer to a zero byte is passed instead of data(), because a null
            // data pointer halts even with length 0 (see NullArgumentsStop).
            EXPECT_TRUE(nvm_write(nvm, key, size > 0 ? data.data() : &none, size)) << size;
            // len starts at 99 so that exists has to overwrite it. A zero-length object must
            // report 0.
            size_t len = 99;
            EXPECT_TRUE(nvm_exists(nvm, key, &len)) << size;
            EXPECT_EQ(len, size);
            // The buffer has one extra byte so it is non-empty and has a usable pointer even for
            // size 0. It is trimmed before the compare.
            std::vector<uint8_t> out(size + 1);
            EXPECT_TRUE(nvm_read(nvm, key, out.data(), size)) << size;
            out.resize(size);
            EXPECT_EQ(out, data) << size;
            ++key;
        }
    }));
}

// Calls with a null pointer are the caller's fault (a stop), not a failure.
TEST(NvmCalls, NullArgumentsStop) {
    using Call = void (*)();
    // Captureless lambdas convert to plain function pointers, so every null-argument call fits in
    // one array.
    const Call calls[] = {
        [] { (void)nvm_exists(nullptr, 1, nullptr); },
        [] {
            uint8_t byte = 0;
            (void)nvm_read(nullptr, 1, &byte, 1);
        },
        [] { (void)nvm_read(nvm_instance(), 1, nullptr, 1); },
        [] { (void)nvm_read_partial(nvm_instance(), 1, nullptr, 0, 1); },
        [] { (void)nvm_write(nvm_instance(), 1, nullptr, 0); },
        [] { (void)nvm_read_counter(nvm_instance(), 1, nullptr); },
        [] { (void)nvm_write_counter(nullptr, 1, 1); },
        [] { (void)nvm_increment_counter(nullptr, 1, nullptr); },
        [] { (void)nvm_delete(nullptr, 1); },
        [] { (void)nvm_erase_all(nullptr); },
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        // The pointer is kept in a static because the lambda given to simtest::run captures
        // nothing. It reads the current call from this static.
        static Call call;
        call = calls[i];
        SCOPED_TRACE(i);
        // Each call gets a fresh run. The store is started first, so the only cause of the
        // expected halt is the null argument.
        EXPECT_SIM_HALTED(simtest::run([] {
                              start_store();
                              call();
                          }),
                          "vexo_check failed");
    }
}

// ---- The lock

// A call waits while another thread holds the store's lock, and goes on once it is free.
TEST(NvmLock, CallsFromSeveralThreadsRunOneAtATime) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        // Statics let the captureless thread function reach the store and report its result.
        static Nvm* nvm;
        static bool written;
        nvm = start_store();
        written = false;
        // This thread holds the store's lock before the writer starts, so the writer's nvm_write
        // must block.
        ASSERT_EQ(vexo_mutex_acquire(nvm->lock, VexoWaitForever), VexoStatusOk);
        VexoThread* writer = vexo_thread_alloc_ex(
            "writer", 2048,
            [](void*) -> int32_t {
                const uint8_t byte = 0x5A;
                written = nvm_write(nvm, 0x40000, &byte, 1);
                return 0;
            },
            nullptr);
        // The writer's priority is above normal, so it runs as soon as it starts and reaches the
        // lock inside the 50 ms below.
        vexo_thread_set_priority(writer, static_cast<VexoThreadPriority>(VexoThreadPriorityNormal + 1));
        vexo_thread_start(writer);
        vexo_delay_ms(50);
        // The write has not completed while the lock is held.
        EXPECT_FALSE(written);
        // Releasing the lock lets the blocked write finish. The join then returns once the writer
        // thread has ended.
        ASSERT_EQ(vexo_mutex_release(nvm->lock), VexoStatusOk);
        EXPECT_TRUE(vexo_thread_join(writer));
        vexo_thread_free(writer);
        EXPECT_TRUE(written);
        EXPECT_TRUE(nvm_exists(nvm, 0x40000, nullptr));
        // Every call gave the lock back.
        EXPECT_EQ(vexo_mutex_get_owner(nvm->lock), nullptr);
    }));
}

// ---- Persistence

// What one run of the device stored, the next run (a restart on the same flash) reads.
TEST(NvmPersistence, ObjectsAndCountersSurviveARestart) {
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        const std::vector<uint8_t> bond = pattern(116, 4);
        EXPECT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond.data(), bond.size()));
        EXPECT_TRUE(nvm_write_counter(nvm, 0x87400, 41));
        // 41 plus one increment must persist as 42.
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x87400, nullptr));
        const uint8_t none = 0;
        // A zero-length object must survive the restart as an existing key with length 0.
        EXPECT_TRUE(nvm_write(nvm, 0x87501, &none, 0));
        // This object is written and then deleted, so the next run must not find it.
        EXPECT_TRUE(nvm_write(nvm, 0x87502, bond.data(), 10));
        EXPECT_TRUE(nvm_delete(nvm, 0x87502));
    }));
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        std::vector<uint8_t> bond(116);
        EXPECT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, bond.data(), bond.size()));
        EXPECT_EQ(bond, pattern(116, 4));
        uint32_t value = 0;
        EXPECT_TRUE(nvm_read_counter(nvm, 0x87400, &value));
        EXPECT_EQ(value, 42u);
        size_t len = 1;
        EXPECT_TRUE(nvm_exists(nvm, 0x87501, &len));
        EXPECT_EQ(len, 0u);
        EXPECT_FALSE(nvm_exists(nvm, 0x87502, nullptr));
        // Exactly three objects remain: the bond, the counter and the empty object. The deleted
        // key leaves nothing behind.
        EXPECT_EQ(nvm3_countObjects(nvm3_defaultHandle), 3u);
    }));
}

}  // namespace
