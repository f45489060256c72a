// The node's event log: every event recorded with its number, priority, system time stamp
// and fields, in one buffer per priority (Debug, Info, Critical), each dropping its own
// oldest event when full. Event numbers grow by one per event across all priorities and
// across restarts: the stored number is a limit one epoch ahead of the numbers handed out,
// written again whenever they reach it, so a restart goes on above every number a
// controller may have seen. The log's buffers are RAM: a restart starts them empty.
// Everything runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/tlv.h"
#include "matter/core/types.h"
#include "matter/platform/kvs.h"

namespace chip {
namespace app {

using EventNumber = uint64_t;

enum class PriorityLevel : uint8_t { Debug = 0, Info = 1, Critical = 2 };

// Where an event is recorded from, and for whom: a fabric-sensitive event names the
// fabric it belongs to (only that fabric's subjects read it).
struct EventOptions {
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
    EventId event = 0;
    PriorityLevel priority = PriorityLevel::Info;
    FabricIndex fabric = kUndefinedFabricIndex;
};

// Writes an event's fields into the structure the writer stands in (context tags).
using EventFieldsWriter = CHIP_ERROR (*)(TLV::TLVWriter& writer, const void* context);

// One recorded event as a report carries it.
struct LoggedEvent {
    EventNumber number = 0;
    EventOptions options;
    uint64_t system_time_ms = 0;
    // The fields: one anonymous structure in TLV.
    ByteSpan fields;
};

// Told of each event recorded (the interaction model, for its subscriptions).
class EventObserver {
public:
    virtual ~EventObserver() = default;
    virtual void OnEventLogged(const LoggedEvent& event) = 0;
    EventObserver* next = nullptr;
};

class EventLog {
public:
    // Events kept per priority, and the longest fields an event may have.
    static constexpr size_t kDebugEvents = 4;
    static constexpr size_t kInfoEvents = 16;
    static constexpr size_t kCriticalEvents = 8;
    static constexpr size_t kMaxFieldsLength = 256;
    // How far the stored limit runs ahead of the numbers handed out.
    static constexpr EventNumber kEventNumberEpoch = 0x10000;
    // The key of the stored limit (8 bytes, little-endian).
    static constexpr const char* kStorageKey = "g/evn";

    static EventLog& Instance();

    // Empties the buffers and takes up the numbers where the last run's limit stands
    // (from 0 on a node without one); writes the next limit. A failed write is logged
    // and the log still runs (the numbers then start over at the next restart only
    // above what this run handed out, once a write succeeds).
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Shutdown();
    bool IsInitialized() const { return mStorage != nullptr; }

    // Records an event; `number` receives its number. CHIP_ERROR_INCORRECT_STATE before
    // Init, CHIP_ERROR_BUFFER_TOO_SMALL for fields longer than kMaxFieldsLength.
    CHIP_ERROR LogEvent(const EventOptions& options, EventFieldsWriter fields, const void* context, EventNumber& number);

    // The number the next event gets.
    EventNumber NextNumber() const { return mNextNumber; }
    // The first event kept whose number is `from` or above (of any priority); false when
    // there is none.
    bool FindFrom(EventNumber from, LoggedEvent& event) const;
    // Events kept, of one priority.
    size_t Count(PriorityLevel priority) const;

    void AddObserver(EventObserver* observer);
    void RemoveObserver(EventObserver* observer);

private:
    struct Slot {
        bool used = false;
        EventNumber number = 0;
        EventOptions options;
        uint64_t system_time_ms = 0;
        uint16_t length = 0;
        uint8_t fields[kMaxFieldsLength] = {};
    };
    struct Buffer {
        Slot* slots;
        size_t capacity;
        size_t next;  // the slot the next event takes (the oldest once full)
    };
    Buffer& BufferOf(PriorityLevel priority);
    const Buffer& BufferOf(PriorityLevel priority) const;
    CHIP_ERROR StoreLimit(EventNumber limit);

    PersistentStorageDelegate* mStorage = nullptr;
    EventNumber mNextNumber = 0;
    EventNumber mStoredLimit = 0;
    Slot mDebug[kDebugEvents];
    Slot mInfo[kInfoEvents];
    Slot mCritical[kCriticalEvents];
    Buffer mBuffers[3] = {{mDebug, kDebugEvents, 0}, {mInfo, kInfoEvents, 0}, {mCritical, kCriticalEvents, 0}};
    EventObserver* mObservers = nullptr;
};

}  // namespace app
}  // namespace chip
