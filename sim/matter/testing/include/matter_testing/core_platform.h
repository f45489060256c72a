// A small platform for the stand-in's own tests, on the core runtime: the stack lock is
// a mutex, the event queue a message queue of 64 events, the loop runs on the thread that
// calls RunEventLoop, the system layer keeps up to 32 timers in the stand-in's pool, the
// clock is the kernel tick. The configuration manager and the key-value store keep their
// values in memory. The device's own platform layer replaces all of it in the firmware.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "matter/platform/configuration_manager.h"
#include "matter/platform/connectivity_manager.h"
#include "matter/platform/kvs.h"
#include "matter/platform/platform_manager.h"
#include "matter/system/clock.h"
#include "matter/system/layer.h"
#include "matter_testing/stack_thread.h"

struct VexoMutex;
struct VexoMessageQueue;
struct VexoThread;

namespace matter_testing {

class CorePlatformManager final : public chip::DeviceLayer::Internal::GenericPlatformManagerImpl {
public:
    // Ends the loop after the event being dispatched (from the stack's thread).
    void StopEventLoop() { mRunning = false; }
    uint32_t QueuedEvents() const;
    // Every event the connectivity hook saw, by type.
    std::vector<uint16_t> platform_events;

protected:
    CHIP_ERROR _InitChipStack() override;
    void _RunEventLoop() override;
    void _LockChipStack() override;
    bool _TryLockChipStack() override;
    void _UnlockChipStack() override;
    bool _IsChipStackLockedByCurrentThread() const override;
    CHIP_ERROR _PostEvent(const chip::DeviceLayer::ChipDeviceEvent* event) override;
    CHIP_ERROR _PostBackgroundEvent(const chip::DeviceLayer::ChipDeviceEvent* event) override {
        return _PostEvent(event);
    }
    CHIP_ERROR _StartChipTimer(chip::System::Clock::Timeout duration) override;

private:
    VexoMutex* mLock = nullptr;
    VexoMessageQueue* mQueue = nullptr;
    VexoThread* mLoopThread = nullptr;
    bool mRunning = false;
    bool mTimerActive = false;
    uint64_t mTimerDeadlineMs = 0;
};

class CoreSystemLayer final : public chip::System::Layer {
public:
    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override { return mState.IsInitialized(); }
    CHIP_ERROR StartTimer(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback callback,
                          void* app_state) override;
    CHIP_ERROR ExtendTimerTo(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback callback,
                             void* app_state) override;
    bool IsTimerActive(chip::System::TimerCompleteCallback callback, void* app_state) override;
    chip::System::Clock::Timeout GetRemainingTime(chip::System::TimerCompleteCallback callback,
                                                  void* app_state) override;
    void CancelTimer(chip::System::TimerCompleteCallback callback, void* app_state) override;
    CHIP_ERROR ScheduleWork(chip::System::TimerCompleteCallback callback, void* app_state) override;
    // Runs the timers that are due; the platform's loop calls it.
    void HandlePlatformTimer();
    size_t NodesInUse() const { return mPool.Allocated(); }

private:
    chip::System::TimerPool<> mPool;
    chip::System::TimerList mList;
    chip::System::ObjectLifeCycle mState;
};

class CoreClock final : public chip::System::Clock::ClockBase {
public:
    chip::System::Clock::Microseconds64 GetMonotonicMicroseconds64() override;
    chip::System::Clock::Milliseconds64 GetMonotonicMilliseconds64() override;
    CHIP_ERROR GetClock_RealTime(chip::System::Clock::Microseconds64& now) override;
    CHIP_ERROR GetClock_RealTimeMS(chip::System::Clock::Milliseconds64& now) override;
    CHIP_ERROR SetClock_RealTime(chip::System::Clock::Microseconds64 now) override;

private:
    uint64_t mBootRealTimeUs = 0;
};

// Typed values under numeric keys, in memory.
class MemoryConfig {
public:
    using Key = uint32_t;
    static constexpr Key kConfigKey_UniqueId = 0x1;
    static constexpr Key kConfigKey_RegulatoryLocation = 0x2;
    static constexpr Key kConfigKey_CountryCode = 0x3;
    static constexpr Key kConfigKey_FailSafeArmed = 0x4;

    static CHIP_ERROR ReadConfigValue(Key key, bool& value) { return ReadNumber(key, &value, sizeof(value)); }
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& value) { return ReadNumber(key, &value, sizeof(value)); }
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& value) { return ReadNumber(key, &value, sizeof(value)); }
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& value) { return ReadNumber(key, &value, sizeof(value)); }
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen, size_t offset);
    static CHIP_ERROR WriteConfigValue(Key key, bool value) { return Write(key, &value, sizeof(value)); }
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t value) { return Write(key, &value, sizeof(value)); }
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t value) { return Write(key, &value, sizeof(value)); }
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t value) { return Write(key, &value, sizeof(value)); }
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen);
    static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
        return Write(key, data, dataLen);
    }
    static bool ConfigValueExists(Key key) { return Values().count(key) != 0; }
    static std::map<Key, std::vector<uint8_t>>& Values();

private:
    static CHIP_ERROR ReadNumber(Key key, void* value, size_t size);
    static CHIP_ERROR Write(Key key, const void* data, size_t size);
};

class MemoryConfigurationManager final
    : public chip::DeviceLayer::Internal::GenericConfigurationManagerImpl<MemoryConfig> {
public:
    void InitiateFactoryReset() override { factory_resets++; }
    int factory_resets = 0;
};

class RecordingConnectivityManager final : public chip::DeviceLayer::ConnectivityManager {
public:
    std::vector<uint16_t> events;
    int inits = 0;

protected:
    CHIP_ERROR _Init() override {
        inits++;
        return CHIP_NO_ERROR;
    }
    void _OnPlatformEvent(const chip::DeviceLayer::ChipDeviceEvent* event) override { events.push_back(event->Type); }
};

// String keys and byte values in memory.
class MemoryKeyValueStore final : public chip::DeviceLayer::PersistedStorage::KeyValueStoreManager {
public:
    std::map<std::string, std::vector<uint8_t>> values;
    // A Put of a key that starts with this fails with CHIP_ERROR_PERSISTED_STORAGE_FAILED
    // and stores nothing (empty: every Put works).
    std::string failing_puts;

protected:
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                    size_t offset_bytes) override;
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size) override;
    CHIP_ERROR _Delete(const char* key) override;
};

// The whole test platform, installed in the stand-in's accessors.
struct CorePlatform {
    CorePlatformManager manager;
    CoreSystemLayer layer;
    CoreClock clock;
    MemoryConfigurationManager configuration;
    RecordingConnectivityManager connectivity;
    MemoryKeyValueStore store;

    // Constructs the platform (on the heap of the test's process) and installs it.
    static CorePlatform& Install();
    // Starts a thread "MatterSrv" that initialises the stack and runs the loop.
    void StartLoopThread();
};

}  // namespace matter_testing
