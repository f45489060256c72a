// The thread list: the items in first-seen order in a growable array, and a dictionary
// from task handle to item for the lookups of each refresh.
#include "core/thread_list.h"

#include <stdlib.h>
#include <string.h>

#include "core/board_port.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "task.h"

namespace {

// The item array starts with room for 16 pointers and doubles whenever it is full, for example 16,
// 32, 64, 128 for a list of 100 tasks.
constexpr size_t kInitialItemCapacity = 16;
// Must be a power of two, because dict_home masks with slot_count - 1. Under the half-full rule,
// 32 slots hold 16 keys before the first growth.
constexpr size_t kInitialSlotCount = 32;
// A share above this many percent cannot come from a sound counter pair, so process shows 0 for it
// instead.
constexpr float kCpuShareLimit = 200.0f;

// Open addressing with linear probing; a key of 0 marks a free slot (task handles are
// never 0). Kept at most half full.
struct ThreadDictSlot {
    uintptr_t key;
    VexoThreadListItem* item;
};

struct ThreadDict {
    ThreadDictSlot* slots;
    size_t slot_count;  // a power of two
    size_t used;
};

// Multiplies the shifted key by a fixed 64-bit constant, keeps bits 32 and up, and masks them down
// to a slot index. With 32 slots the mask is 31, so the result lies in 0..31.
size_t dict_home(const ThreadDict* dict, uintptr_t key) {
    // Task blocks are word-aligned: the low bits carry no information.
    uint64_t h = static_cast<uint64_t>(key >> 2) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (dict->slot_count - 1);
}

// The caller passes a power of two. Both callers, list allocation and dict_grow, do so.
void dict_init(ThreadDict* dict, size_t slot_count) {
    dict->slots = static_cast<ThreadDictSlot*>(malloc(slot_count * sizeof(ThreadDictSlot)));
    dict->slot_count = slot_count;
    dict->used = 0;
}

// Walks forward from the home slot, wrapping at the end, and stops at the key or at the first free
// slot. The free slot is where the key would go. The walk always ends because dict_put keeps at
// least half the slots free.
size_t dict_find_slot(const ThreadDict* dict, uintptr_t key) {
    size_t i = dict_home(dict, key);
    while (dict->slots[i].key != 0 && dict->slots[i].key != key) i = (i + 1) & (dict->slot_count - 1);
    return i;
}

// For an absent key this returns the item field of the free slot where the probe stopped.
VexoThreadListItem* dict_get(const ThreadDict* dict, uintptr_t key) {
    return dict->slots[dict_find_slot(dict, key)].item;
}

// Declared ahead because dict_grow and dict_put call each other.
void dict_put(ThreadDict* dict, uintptr_t key, VexoThreadListItem* item);

// Rehashes every entry into twice the slots through dict_put. That cannot grow again: at most
// slot_count/2 keys go into 2*slot_count slots, so the new table is at most a quarter full.
void dict_grow(ThreadDict* dict) {
    ThreadDict old = *dict;
    dict_init(dict, old.slot_count * 2);
    for (size_t i = 0; i < old.slot_count; i++) {
        if (old.slots[i].key != 0) dict_put(dict, old.slots[i].key, old.slots[i].item);
    }
    free(old.slots);
}

void dict_put(ThreadDict* dict, uintptr_t key, VexoThreadListItem* item) {
    // Grows before placing the key, whether or not the key is already present. With 32 slots, used
    // 15 gives 32 > 32, which is false, so the 16th key fits. Used 16 gives 34 > 32, so the 17th
    // key doubles the table first.
    if ((dict->used + 1) * 2 > dict->slot_count) dict_grow(dict);
    const size_t i = dict_find_slot(dict, key);
    // Only a new key counts. Replacing an existing key keeps used as it is.
    if (dict->slots[i].key == 0) dict->used++;
    dict->slots[i].key = key;
    dict->slots[i].item = item;
}

// Removes the key and moves later entries of its probe run back, so that no lookup
// stops early at the freed slot.
void dict_erase(ThreadDict* dict, uintptr_t key) {
    const size_t mask = dict->slot_count - 1;
    size_t hole = dict_find_slot(dict, key);
    // An absent key leaves the table untouched.
    if (dict->slots[hole].key == 0) return;
    dict->used--;
    size_t i = hole;
    // Scans the probe run after the hole until a free slot ends it. Each entry that may move back
    // fills the hole, and the slot it left becomes the new hole.
    for (;;) {
        i = (i + 1) & mask;
        if (dict->slots[i].key == 0) break;
        const size_t home = dict_home(dict, dict->slots[i].key);
        // The entry may fill the hole unless its home lies cyclically in (hole, i].
        const bool home_after_hole = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        // Example with 32 slots: hole 5 and entry at 7 with home 6 stays, since moving it before
        // its home would hide it. With home 4 it moves to 5, and 7 becomes the hole. Wrapped: hole
        // 30 and i 1 with home 0 counts as after the hole, so it stays.
        if (home_after_hole) continue;
        dict->slots[hole] = dict->slots[i];
        hole = i;
    }
    // The last hole is cleared, so the run ends there and a later lookup that stops here finds a
    // null item.
    dict->slots[hole].key = 0;
    dict->slots[hole].item = nullptr;
}

// Any value outside the listed kernel states gives "?".
const char* state_name(eTaskState state) {
    switch (state) {
        case eRunning: return "Running";
        case eReady: return "Ready";
        case eBlocked: return "Blocked";
        case eSuspended: return "Suspended";
        case eDeleted: return "Deleted";
        case eInvalid: return "Invalid";
    }
    return "?";
}

// A null source is copied as empty text. strncpy leaves no terminator when the source fills the
// room, so the last byte is always set, and text longer than VEXO_THREAD_LIST_TEXT_SIZE - 1 is
// cut.
void copy_text(char* to, const char* from) {
    if (from == nullptr) from = "";
    strncpy(to, from, VEXO_THREAD_LIST_TEXT_SIZE - 1);
    to[VEXO_THREAD_LIST_TEXT_SIZE - 1] = '\0';
}

}  // namespace

// items owns every item. The dictionary points at the same items and owns none of them. The
// previous/current pairs hold the totals of the last two refreshes, and their difference is the
// interval.
struct VexoThreadList {
    VexoThreadListItem** items;  // first-seen order
    size_t size;
    size_t capacity;
    ThreadDict search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

extern "C" {

VexoThreadList* vexo_thread_list_alloc(void) {
    auto* list = vexo_alloc<VexoThreadList>();
    list->items = static_cast<VexoThreadListItem**>(malloc(kInitialItemCapacity * sizeof(VexoThreadListItem*)));
    list->capacity = kInitialItemCapacity;
    dict_init(&list->search, kInitialSlotCount);
    return list;
}

// Every item is freed too, so pointers taken from get_at or get_or_insert dangle afterwards.
void vexo_thread_list_free(VexoThreadList* list) {
    vexo_check(list != nullptr);
    for (size_t i = 0; i < list->size; i++) free(list->items[i]);
    free(list->items);
    free(list->search.slots);
    free(list);
}

size_t vexo_thread_list_size(VexoThreadList* list) {
    vexo_check(list != nullptr);
    return list->size;
}

VexoThreadListItem* vexo_thread_list_get_at(VexoThreadList* list, size_t index) {
    vexo_check(list != nullptr);
    vexo_check(index < list->size);
    return list->items[index];
}

// The key is the thread pointer's value, so any non-zero handle works, even one that is not a
// VexoThread.
VexoThreadListItem* vexo_thread_list_get_or_insert(VexoThreadList* list, VexoThread* thread) {
    vexo_check(list != nullptr);
    const uintptr_t key = reinterpret_cast<uintptr_t>(thread);
    VexoThreadListItem* item = dict_get(&list->search, key);
    if (item != nullptr) return item;

    item = vexo_alloc<VexoThreadListItem>();
    item->thread = thread;
    if (list->size == list->capacity) {
        list->capacity *= 2;
        list->items =
            static_cast<VexoThreadListItem**>(realloc(list->items, list->capacity * sizeof(VexoThreadListItem*)));
    }
    // Appending keeps first-seen order, since removal in process shifts items and never reorders
    // them.
    list->items[list->size++] = item;
    dict_put(&list->search, key, item);
    return item;
}

void vexo_thread_list_process(VexoThreadList* list, uint32_t runtime, uint32_t tick) {
    vexo_assert(list != nullptr);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = vexo_hal_interrupt_get_time_in_isr_total();
    // Unsigned subtraction keeps the interval right when the run-time total wraps between
    // refreshes.
    const uint32_t interval = list->runtime_current - list->runtime_previous;

    size_t i = 0;
    while (i < list->size) {
        VexoThreadListItem* item = list->items[i];
        // Each refresh stamps the items it saw with its tick, so an older tick means the task was
        // not seen. The index is not advanced after removal, because the next item now sits at i.
        if (item->tick != tick) {
            // The task is gone: the next item moves into its place.
            dict_erase(&list->search, reinterpret_cast<uintptr_t>(item->thread));
            memmove(&list->items[i], &list->items[i + 1], (list->size - i - 1) * sizeof(VexoThreadListItem*));
            list->size--;
            free(item);
            continue;
        }
        const uint32_t difference = item->counter_current - item->counter_previous;
        // Zero for no run, for an item first seen in the latest refresh (previous counter 0), or
        // for an empty interval. Example: counters 100 then 350 over an interval of 1000 give 250
        // / 1000 * 100 = 25 percent.
        if (difference == 0 || item->counter_previous == 0 || item->counter_current == 0 || interval == 0) {
            item->cpu = 0.0f;
        } else {
            item->cpu = static_cast<float>(difference) / static_cast<float>(interval) * 100.0f;
            // A wrapped counter or a stale value.
            if (item->cpu > kCpuShareLimit) item->cpu = 0.0f;
        }
        i++;
    }
}

// Example: interrupt totals 40 then 60 over an interval of 1000 give 0.02, a fraction rather than
// a percent.
float vexo_thread_list_get_isr_time(VexoThreadList* list) {
    vexo_check(list != nullptr);
    const uint32_t interval = list->runtime_current - list->runtime_previous;
    if (interval == 0) return 0.0f;
    return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(interval);
}

bool vexo_thread_enumerate(VexoThreadList* thread_list) {
    vexo_check(thread_list != nullptr);
    // Suspending the scheduler is not allowed from an interrupt, so a call there stops the system.
    vexo_check(!vexo_kernel_is_isr());

    // With the scheduler suspended, no task can be created or deleted between counting the tasks
    // and filling the table.
    vTaskSuspendAll();
    const uint32_t tick = xTaskGetTickCount();
    const UBaseType_t count = uxTaskGetNumberOfTasks();
    auto* table = static_cast<TaskStatus_t*>(pvPortMalloc(count * sizeof(TaskStatus_t)));
    // On failure the list is left exactly as it was.
    if (table == nullptr) {
        (void)xTaskResumeAll();
        return false;
    }

    uint32_t total_runtime = 0;
    // The kernel may report fewer tasks than the table has room for, so only the reported entries
    // are read.
    const UBaseType_t reported = uxTaskGetSystemState(table, count, &total_runtime);
    for (UBaseType_t i = 0; i < reported; i++) {
        const TaskStatus_t& status = table[i];
        VexoThreadListItem* item =
            vexo_thread_list_get_or_insert(thread_list, reinterpret_cast<VexoThread*>(status.xHandle));
        item->thread = reinterpret_cast<VexoThread*>(status.xHandle);
        copy_text(item->app_id, vexo_thread_get_appid(status.xHandle));
        copy_text(item->name, status.pcTaskName);
        item->priority = static_cast<VexoThreadPriority>(status.uxCurrentPriority);
        item->stack_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status.pxStackBase));
        const size_t traced = memmgr_heap_get_thread_memory(status.xHandle);
        // SIZE_MAX from the heap tracer means the task is not traced.
        item->heap = traced == SIZE_MAX ? 0 : traced;
        // Example: a 2048-byte stack with base B and end B + 2044 gives 2044 + 4 = 2048 with
        // 4-byte words.
        item->stack_size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status.pxEndOfStack) -
                                                 reinterpret_cast<uintptr_t>(status.pxStackBase) + sizeof(StackType_t));
        // The high-water mark is counted in stack words, so it is converted to bytes.
        item->stack_min_free = status.usStackHighWaterMark * static_cast<uint32_t>(sizeof(StackType_t));
        item->state = state_name(status.eCurrentState);
        // Shifts the counter pair, so process compares this refresh with the one before.
        item->counter_previous = item->counter_current;
        item->counter_current = status.ulRunTimeCounter;
        item->tick = tick;
    }
    vPortFree(table);

    // Runs before the scheduler resumes, so the snapshot and its shares come from one tick.
    vexo_thread_list_process(thread_list, total_runtime, tick);
    (void)xTaskResumeAll();
    return true;
}

}  // extern "C"
