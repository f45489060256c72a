/*
 * Runs the Matter stack on the kernel's threads for tests and installs every platform singleton it
 * needs. The platform manager owns a mutex, a 64-event queue and one timer deadline. Its loop runs
 * on the thread that called InitChipStack, holds the stack lock except while blocked on the queue,
 * fires the deadline through the system layer, and dispatches events. The system layer keeps
 * software timers in a pool and a deadline-ordered list, and arms the manager's single deadline
 * from the earliest one. Clock, configuration and key-value store are served from tick counts and
 * in-memory maps. Install must run before StartLoopThread, since the loop reaches the system layer
 * through the installed globals.
 */
#include "matter_testing/core_platform.h"

#include <string.h>

#include "FreeRTOS.h"
#include "task.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "matter/core/logging.h"

namespace matter_testing {

using namespace chip;
using chip::DeviceLayer::ChipDeviceEvent;

namespace {

constexpr uint32_t kQueueLength = 64;
constexpr uint32_t kThreadStack = 8192;

// Milliseconds since boot in 64 bits: the tick counter's overflow count above its value,
// so timers and the clock keep going when the 32-bit tick wraps (after 49.7 days).
uint64_t now_ms() {
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    // Overflow count 1 and tick value 5 give 4294967301 ticks, which at 1000 Hz is the same number
    // of milliseconds. Multiplying before dividing keeps precision below one second.
    const uint64_t ticks = (uint64_t{static_cast<uint32_t>(now.xOverflowCount)} << 32) | now.xTimeOnEntering;
    return ticks * 1000u / vexo_kernel_get_tick_frequency();
}

// Valid only once Install has registered a CoreSystemLayer as the system layer.
CoreSystemLayer& core_layer() { return static_cast<CoreSystemLayer&>(DeviceLayer::SystemLayer()); }

}  // namespace

// ---- Platform manager

CHIP_ERROR CorePlatformManager::_InitChipStack() {
    // The caller becomes the loop thread that _StartChipTimer compares against. Lock and queue are
    // made once and kept across restarts; the reset drops events left from an earlier run, and any
    // armed deadline is cleared.
    mLoopThread = vexo_thread_get_current();
    if (mLock == nullptr) mLock = vexo_mutex_alloc(VexoMutexTypeNormal);
    if (mQueue == nullptr) {
        mQueue = vexo_message_queue_alloc(kQueueLength, sizeof(ChipDeviceEvent));
    } else {
        vexo_check(vexo_message_queue_reset(mQueue) == VexoStatusOk);
    }
    mTimerActive = false;
    return GenericPlatformManagerImpl::_InitChipStack();
}

// The stack lock is held while timers fire and events dispatch, and released only while blocking
// on the queue, so other threads can take it in between.
void CorePlatformManager::_RunEventLoop() {
    _LockChipStack();
    mRunning = true;
    while (mRunning) {
        uint32_t wait = VexoWaitForever;
        if (mTimerActive) {
            const uint64_t now = now_ms();
            // The deadline is cleared before the handler runs so the handler can arm a new one.
            // wait becomes 0, so the queue is only polled before timers are checked again.
            if (now >= mTimerDeadlineMs) {
                mTimerActive = false;
                core_layer().HandlePlatformTimer();
                wait = 0;
            } else {
                // A deadline of 1500 at now 1200 gives a wait of 300, so the queue get returns by
                // the deadline even with no events.
                wait = static_cast<uint32_t>(mTimerDeadlineMs - now);
            }
        }
        // A fired timer callback may have stopped the loop.
        if (!mRunning) break;
        _UnlockChipStack();
        ChipDeviceEvent event;
        const bool got = vexo_message_queue_get(mQueue, &event, wait) == VexoStatusOk;
        _LockChipStack();
        // A timeout just loops back to check the deadline again.
        if (!got) continue;
        // After one event, everything already queued is drained before timers are looked at again,
        // stopping early if an event stopped the loop.
        DispatchEvent(&event);
        while (mRunning && vexo_message_queue_get(mQueue, &event, 0) == VexoStatusOk) DispatchEvent(&event);
    }
    _UnlockChipStack();
}

void CorePlatformManager::_LockChipStack() { vexo_check(vexo_mutex_acquire(mLock, VexoWaitForever) == VexoStatusOk); }

bool CorePlatformManager::_TryLockChipStack() { return vexo_mutex_acquire(mLock, 0) == VexoStatusOk; }

void CorePlatformManager::_UnlockChipStack() { vexo_check(vexo_mutex_release(mLock) == VexoStatusOk); }

// Reports locked before InitChipStack has set the loop thread and the lock, so lock checks made
// during setup pass.
bool CorePlatformManager::_IsChipStackLockedByCurrentThread() const {
    return mLoopThread == nullptr || mLock == nullptr || vexo_mutex_get_owner(mLock) == vexo_thread_get_current_id();
}

CHIP_ERROR CorePlatformManager::_PostEvent(const ChipDeviceEvent* event) {
    VerifyOrReturnError(mQueue != nullptr, CHIP_ERROR_INTERNAL);
    // Waits at most 1 for room instead of forever, so a full queue fails with the kernel status
    // wrapped as an OS error.
    const VexoStatus status = vexo_message_queue_put(mQueue, event, 1);
    if (status != VexoStatusOk) {
        ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
        return CHIP_ERROR_OS(static_cast<uint32_t>(status));
    }
    return CHIP_NO_ERROR;
}

// There is one deadline only, and each call replaces it, whether earlier or later. Calls from
// other threads post a no-op event so a loop blocked on the queue wakes and recomputes its wait.
// On the loop thread, the next iteration sees the new deadline anyway.
CHIP_ERROR CorePlatformManager::_StartChipTimer(System::Clock::Timeout duration) {
    mTimerActive = true;
    mTimerDeadlineMs = now_ms() + duration.count();
    if (vexo_thread_get_current() != mLoopThread) {
        ChipDeviceEvent wake{};
        wake.Type = DeviceLayer::DeviceEventType::kNoOp;
        ReturnErrorOnFailure(PostEvent(&wake));
    }
    return CHIP_NO_ERROR;
}

// 0 before the queue exists.
uint32_t CorePlatformManager::QueuedEvents() const { return mQueue ? vexo_message_queue_get_count(mQueue) : 0; }

// ---- System layer

CHIP_ERROR CoreSystemLayer::Init() {
    // Moves through initializing to initialized, so a second Init without Shutdown fails.
    VerifyOrReturnError(mState.SetInitializing(), CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mState.SetInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return CHIP_NO_ERROR;
}

void CoreSystemLayer::Shutdown() { mState.Reset(); }

CHIP_ERROR CoreSystemLayer::StartTimer(System::Clock::Timeout delay, System::TimerCompleteCallback callback,
                                       void* app_state) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    VerifyOrReturnError(mState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // Cancelling first leaves each callback and app_state pair at most one pending timer, and
    // starting again replaces it.
    CancelTimer(callback, app_state);
    const System::Clock::Timestamp deadline = System::Clock::Timestamp(now_ms()) + delay;
    System::TimerList::Node* node = mPool.Create(this, deadline, callback, app_state);
    VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
    // Add returns the list's earliest node. The platform deadline only needs moving when this
    // timer became the earliest, since later timers are armed by HandlePlatformTimer.
    if (mList.Add(node) == node) return DeviceLayer::PlatformMgr().StartChipTimer(delay);
    return CHIP_NO_ERROR;
}

CHIP_ERROR CoreSystemLayer::ExtendTimerTo(System::Clock::Timeout delay, System::TimerCompleteCallback callback,
                                          void* app_state) {
    VerifyOrReturnError(delay.count() > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // Only lengthens: a timer already set to run at least delay longer is left alone.
    if (GetRemainingTime(callback, app_state) < delay) return StartTimer(delay, callback, app_state);
    return CHIP_NO_ERROR;
}

bool CoreSystemLayer::IsTimerActive(System::TimerCompleteCallback callback, void* app_state) {
    return mList.Contains(callback, app_state);
}

System::Clock::Timeout CoreSystemLayer::GetRemainingTime(System::TimerCompleteCallback callback, void* app_state) {
    return mList.GetRemainingTime(callback, app_state, System::Clock::Timestamp(now_ms()));
}

// Removing the earliest timer leaves the platform deadline armed. It then fires with nothing due,
// and HandlePlatformTimer arms it again for the next timer.
void CoreSystemLayer::CancelTimer(System::TimerCompleteCallback callback, void* app_state) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    System::TimerList::Node* node = mList.Remove(callback, app_state);
    if (node) mPool.Release(node);
}

CHIP_ERROR CoreSystemLayer::ScheduleWork(System::TimerCompleteCallback callback, void* app_state) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    VerifyOrReturnError(mState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // The work node is stamped with the current time but never added to mList, so CancelTimer and
    // IsTimerActive do not see it. It runs through ScheduleLambda on the loop, and it is released
    // here if that post fails.
    System::TimerList::Node* node = mPool.Create(this, System::Clock::Timestamp(now_ms()), callback, app_state);
    VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
    auto* pool = &mPool;
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleLambda([pool, node] { pool->Invoke(node); });
    if (err != CHIP_NO_ERROR) mPool.Release(node);
    return err;
}

void CoreSystemLayer::HandlePlatformTimer() {
    VerifyOrReturn(mState.IsInitialized());
    // ExtractEarlier takes timers strictly before the limit, so +1 includes those due now: at now
    // 1000 the limit is 1001 and a timer at 1000 fires. Due timers are moved out before any
    // callback runs, so timers those callbacks start land in mList and wait for the next pass.
    const System::Clock::Timestamp limit = System::Clock::Timestamp(now_ms() + 1);
    System::TimerList due = mList.ExtractEarlier(limit);
    while (System::TimerList::Node* node = due.PopEarliest()) mPool.Invoke(node);
    // Arms the deadline for the earliest remaining timer, with 0 if it is already past so it fires
    // on the next loop pass. An empty list leaves the deadline that the loop cleared.
    if (System::TimerList::Node* next = mList.Earliest()) {
        const uint64_t now = now_ms();
        const uint64_t at = next->AwakenTime().count();
        DeviceLayer::PlatformMgr().StartChipTimer(System::Clock::Timeout(at > now ? static_cast<uint32_t>(at - now) : 0));
    }
}

// ---- Clock

System::Clock::Microseconds64 CoreClock::GetMonotonicMicroseconds64() {
    // Millisecond resolution: the microsecond values are always multiples of 1000.
    return System::Clock::Microseconds64(now_ms() * 1000);
}

System::Clock::Milliseconds64 CoreClock::GetMonotonicMilliseconds64() {
    return System::Clock::Milliseconds64(now_ms());
}

CHIP_ERROR CoreClock::GetClock_RealTime(System::Clock::Microseconds64& now) {
    // An offset of 0 means the real time was never set.
    VerifyOrReturnError(mBootRealTimeUs != 0, CHIP_ERROR_REAL_TIME_NOT_SYNCED);
    now = System::Clock::Microseconds64(mBootRealTimeUs + GetMonotonicMicroseconds64().count());
    return CHIP_NO_ERROR;
}

CHIP_ERROR CoreClock::GetClock_RealTimeMS(System::Clock::Milliseconds64& now) {
    System::Clock::Microseconds64 us;
    ReturnErrorOnFailure(GetClock_RealTime(us));
    now = System::Clock::Milliseconds64(us.count() / 1000);
    return CHIP_NO_ERROR;
}

CHIP_ERROR CoreClock::SetClock_RealTime(System::Clock::Microseconds64 now) {
    const uint64_t monotonic = GetMonotonicMicroseconds64().count();
    // Stores the real time at boot: setting 5,000,000 us at monotonic 2,000,000 stores 3,000,000,
    // and monotonic 4,000,000 then reads back as 7,000,000. A time below the monotonic count
    // stores 0, which reads back as unsynced.
    mBootRealTimeUs = now.count() > monotonic ? now.count() - monotonic : 0;
    return CHIP_NO_ERROR;
}

// ---- Configuration in memory

std::map<MemoryConfig::Key, std::vector<uint8_t>>& MemoryConfig::Values() {
    // Allocated once and never freed, so it stays usable during static destruction; every
    // MemoryConfig call shares it.
    static auto* values = new std::map<Key, std::vector<uint8_t>>();
    return *values;
}

CHIP_ERROR MemoryConfig::ReadNumber(Key key, void* value, size_t size) {
    auto it = Values().find(key);
    VerifyOrReturnError(it != Values().end(), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // The stored length must equal size exactly, so a 4-byte value read into 8 bytes fails.
    VerifyOrReturnError(it->second.size() == size, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(value, it->second.data(), size);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryConfig::Write(Key key, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Values()[key] = std::vector<uint8_t>(bytes, bytes + size);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    auto it = Values().find(key);
    VerifyOrReturnError(it != Values().end(), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // Needs one spare byte for the terminator, so a 5-byte string needs bufSize 6 or more. outLen
    // excludes the terminator and stays 0 on failure.
    VerifyOrReturnError(it->second.size() < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(buf, it->second.data(), it->second.size());
    buf[it->second.size()] = '\0';
    outLen = it->second.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen, size_t offset) {
    outLen = 0;
    auto it = Values().find(key);
    VerifyOrReturnError(it != Values().end(), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(offset <= it->second.size(), CHIP_ERROR_INVALID_ARGUMENT);
    // Returns everything from offset to the end, which must fit whole. An offset equal to the
    // length yields 0 bytes.
    const size_t n = it->second.size() - offset;
    VerifyOrReturnError(n <= bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(buf, it->second.data() + offset, n);
    outLen = n;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) { return Write(key, str, strLen); }

// ---- Key-value store in memory

CHIP_ERROR MemoryKeyValueStore::_Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                                     size_t offset_bytes) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    auto it = values.find(key);
    VerifyOrReturnError(it != values.end(), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    VerifyOrReturnError(offset_bytes <= it->second.size(), CHIP_ERROR_INVALID_ARGUMENT);
    const size_t available = it->second.size() - offset_bytes;
    // Partial reads copy what fits and still report it. Stored 10 bytes, offset 2 and a 5-byte
    // buffer copy 5 and return buffer-too-small; an 8-byte buffer copies 8 and succeeds.
    const size_t n = available < value_size ? available : value_size;
    if (n) memcpy(value, it->second.data() + offset_bytes, n);
    if (read_bytes_size) *read_bytes_size = n;
    return available > value_size ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR MemoryKeyValueStore::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // For fault injection, a non-empty failing_puts makes every key that starts with it fail, so
    // "fab/" fails "fab/1"; other keys are stored.
    if (!failing_puts.empty() && std::string(key).rfind(failing_puts, 0) == 0) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    values[key] = std::vector<uint8_t>(bytes, bytes + value_size);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryKeyValueStore::_Delete(const char* key) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Deleting a missing key reports not found.
    VerifyOrReturnError(values.erase(key) == 1, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    return CHIP_NO_ERROR;
}

// ---- The whole platform

CorePlatform& CorePlatform::Install() {
    // One platform is made on the first call and never freed, and each call registers the same
    // objects again.
    static CorePlatform* platform = new CorePlatform();
    DeviceLayer::Internal::SetPlatformManager(&platform->manager);
    DeviceLayer::Internal::SetSystemLayer(&platform->layer);
    System::Clock::Internal::SetSystemClock(&platform->clock);
    DeviceLayer::SetConfigurationMgr(&platform->configuration);
    DeviceLayer::Internal::SetConnectivityMgr(&platform->connectivity);
    DeviceLayer::PersistedStorage::SetKeyValueStoreMgr(&platform->store);
    return *platform;
}

namespace {

// Shared between StartLoopThread and loop_thread, so only one loop thread can be starting at a
// time.
VexoSemaphore* loop_ready = nullptr;

int32_t loop_thread(void* context) {
    auto* platform = static_cast<CorePlatform*>(context);
    vexo_check(platform->manager.InitChipStack() == CHIP_NO_ERROR);
    // Released after InitChipStack and before RunEventLoop, which returns only when the loop
    // stops.
    vexo_check(vexo_semaphore_release(loop_ready) == VexoStatusOk);
    platform->manager.RunEventLoop();
    return 0;
}

}  // namespace

void CorePlatform::StartLoopThread() {
    loop_ready = vexo_semaphore_alloc(1, 0);
    VexoThread* thread = vexo_thread_alloc_ex("MatterSrv", kThreadStack, loop_thread, this);
    vexo_thread_start(thread);
    // Blocks until the loop thread has initialised the stack, so callers can use it once this
    // returns. The thread handle is not kept.
    vexo_check(vexo_semaphore_acquire(loop_ready, VexoWaitForever) == VexoStatusOk);
    vexo_semaphore_free(loop_ready);
    loop_ready = nullptr;
}

}  // namespace matter_testing
