// The event log: the buffers per priority and the numbers kept across restarts.
#include "matter/app/event_log.h"

#include <inttypes.h>
#include <new>
#include <string.h>

#include "matter/core/logging.h"
#include "matter/system/clock.h"

namespace chip {
namespace app {

// Constructs the log once, by placement new into static storage, on the first call, and never
// destroys it, so the reference stays valid for the rest of the program.
EventLog& EventLog::Instance() {
    alignas(EventLog) static uint8_t storage[sizeof(EventLog)];
    static EventLog* log = new (storage) EventLog();
    return *log;
}

EventLog::Buffer& EventLog::BufferOf(PriorityLevel priority) {
    const uint8_t index = static_cast<uint8_t>(priority);
    // Any priority value of 3 or more falls back to buffer 0, so an out-of-range priority never
    // indexes past the three buffers.
    return mBuffers[index < 3 ? index : 0];
}

const EventLog::Buffer& EventLog::BufferOf(PriorityLevel priority) const {
    const uint8_t index = static_cast<uint8_t>(priority);
    return mBuffers[index < 3 ? index : 0];
}

CHIP_ERROR EventLog::StoreLimit(EventNumber limit) {
    uint8_t bytes[8];
    // Writes the limit least significant byte first, for example 0x0102 becomes 02 01 00 00 00 00
    // 00 00; Init reads it back in the same order.
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(limit >> (8 * i));
    const CHIP_ERROR err = mStorage->SyncSetKeyValue(kStorageKey, bytes, sizeof bytes);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DataManagement, "Event number limit 0x%" PRIx64 " not stored: %s", limit, err.Format());
        return err;
    }
    // The in-memory limit only moves once the write has succeeded, so LogEvent tries again at its
    // next event if storage fails.
    mStoredLimit = limit;
    return CHIP_NO_ERROR;
}

CHIP_ERROR EventLog::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for (Buffer& buffer : mBuffers) {
        for (size_t i = 0; i < buffer.capacity; ++i) buffer.slots[i].used = false;
        buffer.next = 0;
    }
    mStorage = storage;
    uint8_t bytes[8] = {};
    uint16_t size = sizeof bytes;
    EventNumber start = 0;
    // Only a value of exactly 8 bytes is used as the start; a missing key starts numbering at 0
    // without a log line, and any other failure starts at 0 with an error logged.
    const CHIP_ERROR read = storage->SyncGetKeyValue(kStorageKey, bytes, size);
    if (read == CHIP_NO_ERROR && size == sizeof bytes) {
        for (size_t i = 0; i < sizeof bytes; ++i) start |= EventNumber{bytes[i]} << (8 * i);
    } else if (read != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        ChipLogError(DataManagement, "Stored event number limit unreadable (%s): numbering from 0", read.Format());
    }
    // Numbering resumes at the stored limit, which no number handed out before the restart can
    // have reached, so numbers are not reused across restarts.
    mNextNumber = start;
    mStoredLimit = start;
    (void)StoreLimit(start + kEventNumberEpoch);
    ChipLogProgress(DataManagement, "Event numbers from 0x%" PRIx64, start);
    return CHIP_NO_ERROR;
}

void EventLog::Shutdown() { mStorage = nullptr; }

CHIP_ERROR EventLog::LogEvent(const EventOptions& options, EventFieldsWriter fields, const void* context,
                              EventNumber& number) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The fields are encoded into this local buffer before anything is changed, so an encoding
    // failure returns with no slot overwritten and no number used up.
    uint8_t encoded[kMaxFieldsLength];
    TLV::TLVWriter writer;
    writer.Init(encoded, sizeof encoded);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    if (fields != nullptr) ReturnErrorOnFailure(fields(writer, context));
    ReturnErrorOnFailure(writer.EndContainer(outer));

    // The limit goes ahead before a number past it is handed out.
    if (mNextNumber >= mStoredLimit) (void)StoreLimit(mNextNumber + kEventNumberEpoch);
    Buffer& buffer = BufferOf(options.priority);
    Slot& slot = buffer.slots[buffer.next];
    // Each priority's buffer is a ring: with capacity 4 and next at 3, next wraps to 0 and the
    // oldest event of that priority is overwritten at the following call.
    buffer.next = (buffer.next + 1) % buffer.capacity;
    slot.used = true;
    slot.number = mNextNumber++;
    slot.options = options;
    slot.system_time_ms = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
    slot.length = static_cast<uint16_t>(writer.GetLengthWritten());
    memcpy(slot.fields, encoded, slot.length);
    number = slot.number;
    ChipLogProgress(DataManagement, "Event 0x%" PRIx64 ": 0x%04x/0x%08" PRIx32 "/0x%08" PRIx32 " priority %u", number,
                    static_cast<unsigned>(options.endpoint), options.cluster, options.event,
                    static_cast<unsigned>(options.priority));

    LoggedEvent logged;
    logged.number = slot.number;
    logged.options = slot.options;
    logged.system_time_ms = slot.system_time_ms;
    // The span points into the slot itself, so it stays valid only until that slot is reused by a
    // later event of the same priority.
    logged.fields = ByteSpan(slot.fields, slot.length);
    // The next link is read before the call so an observer can remove itself from inside
    // OnEventLogged.
    for (EventObserver* observer = mObservers; observer != nullptr;) {
        EventObserver* next_observer = observer->next;
        observer->OnEventLogged(logged);
        observer = next_observer;
    }
    return CHIP_NO_ERROR;
}

// Scans every slot of all three buffers for the smallest number not below from; a caller can walk
// the events in number order by passing the last number found plus one.
bool EventLog::FindFrom(EventNumber from, LoggedEvent& event) const {
    const Slot* best = nullptr;
    for (const Buffer& buffer : mBuffers) {
        for (size_t i = 0; i < buffer.capacity; ++i) {
            const Slot& slot = buffer.slots[i];
            if (slot.used && slot.number >= from && (best == nullptr || slot.number < best->number)) best = &slot;
        }
    }
    if (best == nullptr) return false;
    event.number = best->number;
    event.options = best->options;
    event.system_time_ms = best->system_time_ms;
    event.fields = ByteSpan(best->fields, best->length);
    return true;
}

size_t EventLog::Count(PriorityLevel priority) const {
    const Buffer& buffer = BufferOf(priority);
    size_t count = 0;
    for (size_t i = 0; i < buffer.capacity; ++i) count += buffer.slots[i].used ? 1 : 0;
    return count;
}

// Pushes at the head of the list, so observers are called newest first.
void EventLog::AddObserver(EventObserver* observer) {
    observer->next = mObservers;
    mObservers = observer;
}

void EventLog::RemoveObserver(EventObserver* observer) {
    // Walks the links rather than the nodes so removing the head needs no special case; an
    // observer not in the list is ignored.
    for (EventObserver** link = &mObservers; *link != nullptr; link = &(*link)->next) {
        if (*link == observer) {
            *link = observer->next;
            observer->next = nullptr;
            return;
        }
    }
}

}  // namespace app
}  // namespace chip
