/*
 * Models the micro-DMA controller: a register block and two separate words on the bus, plus a
 * table of 16-byte descriptors in firmware memory that it reads and rewrites as it copies one item
 * at a time between memory and the peripherals' data registers. Peripherals bind a channel and a
 * data address with connect(), then either report their request state (report_request, then
 * requests_changed) or are asked through requests() on each pass. serve() moves items until no
 * eligible channel requests. A peripheral may instead take over a plain byte transfer with
 * byte_stream(), move bytes itself and write the count back with stream_moved(), which leaves the
 * last item to move_one() so that it stops the descriptor, sets the done bit and raises the
 * interrupt.
 */
#include "soc/udma_model.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "soc/udma_stream.h"

namespace sim::udma {
namespace {

constexpr uint32_t kBlockSize = 0x1000u;
// This word and the request word below lie outside the block and are claimed on their own; unlike
// the block they answer reads and take writes while the micro-DMA clock gate is closed.
constexpr uint32_t kMiscWord = 0x46008058u;
// Bit n must be set for channel n to be served at all; a write re-runs serve().
constexpr uint32_t kPeripheralRequest = 0x4611000Cu;

// Register offsets.
constexpr uint32_t kStatus = 0x000u;
constexpr uint32_t kConfig = 0x004u;
// Writes keep bits 10-31 only, so the table is 1 KiB aligned and channel n's primary descriptor
// sits at base + 16 * n.
constexpr uint32_t kControlBase = 0x008u;
// Read only: the alternate table that would follow the primary one at base + 0x200.
constexpr uint32_t kAltControlBase = 0x00Cu;
constexpr uint32_t kWaitOnRequest = 0x010u;
constexpr uint32_t kUseBurstSet = 0x018u;
constexpr uint32_t kPriorityClear = 0x03Cu;
constexpr uint32_t kErrorClear = 0x04Cu;
constexpr uint32_t kConfigControl = 0x050u;
constexpr uint32_t kSkipFetch = 0x054u;
// Bit n is set when channel n completes its last item; writing 1s clears those bits.
constexpr uint32_t kDoneStatus = 0x058u;

// The set/clear pairs from +0x018, in order.
enum Mask : unsigned { UseBurst = 0, RequestMask = 1, Enable = 2, Alternate = 3, Priority = 4, MaskCount = 5 };

constexpr uint32_t kMasterEnable = 1u << 0;
constexpr uint32_t kControlBaseMask = 0xFFFFFC00u;
constexpr uint32_t kAltOffset = 0x200u;

// Descriptor control word.
constexpr uint32_t kCycleMask = 0x7u;
constexpr uint32_t kCycleStop = 0u;
constexpr uint32_t kCycleBasic = 1u;
constexpr uint32_t kCycleAuto = 2u;
constexpr uint32_t kCountShift = 4u;
// Bits 4-13 hold the items left minus one, so one descriptor moves 1 to 1024 items.
constexpr uint32_t kCountMask = 0x3FFu << kCountShift;
// An increment field of 3 keeps the address fixed; 0, 1 and 2 are the shift for steps of 1, 2 and
// 4 bytes.
constexpr uint32_t kIncrementNone = 3u;

// Both end fields hold the address of the last item, not the first; only control changes as items
// move.
struct Descriptor {
    uint32_t src_end;
    uint32_t dst_end;
    uint32_t control;
    uint32_t unused;
};
static_assert(sizeof(Descriptor) == 16);

// Firmware memory lies below 4 GiB: a 32-bit address is a host address.
uint8_t* memory(uint32_t address) {
    // Address 0 faults instead of being dereferenced.
    if (address == 0) cpu::sim_fault("DMA access to address 0");
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// Stays registered with the bus and the clock tree for the whole run; every register access and
// every request change funnels into serve().
class Controller final : public bus::Device {
public:
    Controller() {
        bus::claim(kBase, kBlockSize, this);
        bus::claim(kMiscWord, 4, this);
        bus::claim(kPeripheralRequest, 4, this);
        // A gate that opens may let a channel with a waiting request move at once, so the callback
        // serves as well as recording the gate.
        clock::on_change([this] {
            clocked_ = clock::is_open(clock::gate::kUdma);
            serve();
        });
    }

    uint32_t read(uint32_t address, unsigned size) override {
        check_access(address, size);
        if (address == kMiscWord) return misc_;
        if (address == kPeripheralRequest) return peripheral_request_;
        // With the gate closed the block reads 0 but keeps its contents.
        if (!clock::is_open(clock::gate::kUdma)) return 0;
        const uint32_t offset = address - kBase;
        if (offset >= kUseBurstSet && offset <= kPriorityClear) {
            // Reading either register of a pair gives its mask (the clear one reads 0).
            const uint32_t pair = (offset - kUseBurstSet) / 8u;
            return ((offset - kUseBurstSet) % 8u) == 0 ? masks_[pair] : 0u;
        }
        switch (offset) {
            // Bit 0 mirrors master enable; bits 16 and up give the channel count minus one.
            case kStatus: return (config_ & kMasterEnable) | ((kChannels - 1u) << 16);
            case kConfig: return 0;
            case kControlBase: return control_base_;
            case kAltControlBase: return control_base_ + kAltOffset;
            case kWaitOnRequest: return 0;
            case kErrorClear: return 0;
            case kConfigControl: return config_control_;
            case kSkipFetch: return skip_fetch_;
            case kDoneStatus: return done_;
            default: break;
        }
        // Any other offset in the block, including unlisted ones between the pairs and the done
        // register, faults.
        cpu::sim_fault("no micro-DMA register at +0x%03x", offset);
    }

    void write(uint32_t address, uint32_t value, unsigned size) override {
        check_access(address, size);
        if (address == kMiscWord) {
            misc_ = value;
            return;
        }
        if (address == kPeripheralRequest) {
            peripheral_request_ = value;
            serve();
            return;
        }
        if (!clock::is_open(clock::gate::kUdma)) return;
        const uint32_t offset = address - kBase;
        if (offset >= kUseBurstSet && offset <= kPriorityClear) {
            const uint32_t pair = (offset - kUseBurstSet) / 8u;
            if (((offset - kUseBurstSet) % 8u) == 0) {
                // Set registers OR the written bits in, clear registers remove them; serve()
                // follows because enabling or unmasking a channel may let it move.
                masks_[pair] |= value;
            } else {
                masks_[pair] &= ~value;
            }
            serve();
            return;
        }
        switch (offset) {
            case kConfig: config_ = value & kMasterEnable; serve(); return;
            // Keeps only the bits above 9, so firmware that writes an unaligned base gets a
            // rounded-down table.
            case kControlBase: control_base_ = value & kControlBaseMask; return;
            case kErrorClear: return;
            case kConfigControl: config_control_ = value; return;
            case kSkipFetch: skip_fetch_ = value; return;
            // Write-1-to-clear.
            case kDoneStatus: done_ &= ~value; return;
            default: break;
        }
        // Status, the wait-on-request register and offsets with no register fault on write.
        cpu::sim_fault("no writable micro-DMA register at +0x%03x", offset);
    }

    // A known address gets the new peripheral; a null peripheral clears the channel's connected
    // bit, while its address entry stays with a null peripheral, which port_at() then treats as
    // plain memory. Does not serve.
    void connect(uint32_t channel, Peripheral* peripheral, uint32_t data_address) {
        if (channel >= kChannels) cpu::sim_fault("no DMA channel %u", channel);
        requesters_[channel] = peripheral;
        if (peripheral != nullptr) {
            connected_ |= 1u << channel;
        } else {
            connected_ &= ~(1u << channel);
        }
        for (Port& port : ports_) {
            if (port.address == data_address) {
                port.peripheral = peripheral;
                return;
            }
        }
        ports_.push_back(Port{data_address, peripheral});
    }

    uint32_t done() const { return done_; }

    // After the first report serve() trusts the stored state and never asks the peripheral again
    // for this channel; the reported bit is never cleared. No serve here: requests_changed() must
    // follow for the change to take effect.
    void report(uint32_t channel, bool requesting) {
        if (channel >= kChannels) cpu::sim_fault("no DMA channel %u", channel);
        const uint32_t bit = 1u << channel;
        reported_ |= bit;
        if (requesting) {
            requesting_ |= bit;
        } else {
            requesting_ &= ~bit;
        }
    }

    // Moves items while some channel can; each item re-evaluates from channel 0.
    void serve() {
        // move_one() calls the peripheral's read_item()/write_item(), which may call
        // requests_changed() back into serve(); the nested call only flags another pass, so items
        // never move re-entrantly.
        if (!clocked_) return;
        if (serving_) {
            again_ = true;
            return;
        }
        serving_ = true;
        do {
            again_ = false;
            if ((config_ & kMasterEnable) == 0) break;
            // Only channels enabled, served and unmasked, with a peripheral, may move; of
            // those that report their requests, only those requesting.
            for (uint32_t candidates = masks_[Enable] & peripheral_request_ & ~masks_[RequestMask] & connected_ &
                                       (requesting_ | ~reported_);
                 candidates != 0; candidates &= candidates - 1) {
                const uint32_t channel = static_cast<uint32_t>(__builtin_ctz(candidates));
                // A channel that does not report is asked each time it is a candidate.
                if ((reported_ & (1u << channel)) == 0 && !requesters_[channel]->requests(channel)) continue;
                // Restarting from channel 0 after each item keeps the lowest-numbered requesting
                // channel first: with 24 and 25 both requesting, 24 moves until it stops
                // requesting or completes, then 25.
                move_one(channel);
                again_ = true;
                break;
            }
        } while (again_);
        serving_ = false;
    }

    // The same filter as serve() without the request state: whether an item could move if the
    // peripheral asked.
    bool may_move(uint32_t channel) const {
        const uint32_t bit = 1u << channel;
        return clocked_ && (config_ & kMasterEnable) != 0 &&
               (masks_[Enable] & peripheral_request_ & ~masks_[RequestMask] & connected_ & bit) != 0;
    }

    // Accepts only a byte-wide basic or auto descriptor whose peripheral side is fixed at
    // data_address and whose memory side holds no data register, so a peripheral can move its
    // bytes as plain memory copies; any other shape returns false and the caller falls back to
    // requests.
    bool byte_stream(uint32_t channel, uint32_t data_address, ByteStream* stream) const {
        if (channel >= kChannels || !may_move(channel)) return false;
        const uint32_t bit = 1u << channel;
        if ((masks_[Alternate] & bit) != 0 || control_base_ == 0) return false;
        Descriptor d;
        std::memcpy(&d, memory(control_base_ + 16u * channel), sizeof d);
        const uint32_t cycle = d.control & kCycleMask;
        if (cycle != kCycleBasic && cycle != kCycleAuto) return false;
        const uint32_t src_width = (d.control >> 24) & 3u;
        const uint32_t src_increment = (d.control >> 26) & 3u;
        const uint32_t dst_width = (d.control >> 28) & 3u;
        const uint32_t dst_increment = (d.control >> 30) & 3u;
        if (src_width != 0 || dst_width != 0) return false;
        uint32_t end;
        uint32_t increment;
        // Tried in this order, so a descriptor fixed at data_address on both sides counts as a
        // receive into memory.
        if (d.src_end == data_address && src_increment == kIncrementNone) {
            stream->to_memory = true;
            end = d.dst_end;
            increment = dst_increment;
        } else if (d.dst_end == data_address && dst_increment == kIncrementNone) {
            stream->to_memory = false;
            end = d.src_end;
            increment = src_increment;
        } else {
            return false;
        }
        const uint32_t remaining_minus_1 = (d.control & kCountMask) >> kCountShift;
        // E.g. dst_end 0x20000100, increment 0, count field 9: remaining 10, first 0x200000F7,
        // span 0x200000F7-0x20000100.
        const uint32_t first = item_address(end, increment, remaining_minus_1);
        // Rejects address 0 or a peripheral register at either end; the loop below checks the
        // whole span.
        if (end == 0 || first == 0 || port_at(first) != nullptr || port_at(end) != nullptr) return false;
        stream->remaining = remaining_minus_1 + 1u;
        stream->memory = first;
        stream->step = increment == kIncrementNone ? 0u : 1u << increment;
        stream->memory_first = std::min(first, end);
        stream->memory_last = std::max(first, end);
        // No register of a peripheral among the bytes.
        for (const Port& port : ports_) {
            // Each data register covers 4 bytes from its address.
            if (port.address + 3u >= stream->memory_first && port.address <= stream->memory_last) return false;
        }
        return true;
    }

    // Only the count field is rewritten: the next address follows from the unchanged end and the
    // new count, so remaining must stay at least 1 for move_one() to finish the descriptor.
    void stream_moved(uint32_t channel, const ByteStream& stream) {
        if (stream.remaining == 0) cpu::sim_fault("DMA channel %u: a stream moved its last item", channel);
        uint8_t* slot = memory(control_base_ + 16u * channel);
        uint32_t control;
        std::memcpy(&control, slot + offsetof(Descriptor, control), sizeof control);
        control = (control & ~kCountMask) | ((stream.remaining - 1u) << kCountShift);
        std::memcpy(slot + offsetof(Descriptor, control), &control, sizeof control);
    }

    // Whether an eligible channel outside `channels` requests now, from its reported state or by
    // asking its peripheral.
    bool others_request(uint32_t channels) const {
        if (!clocked_ || (config_ & kMasterEnable) == 0) return false;
        for (uint32_t candidates = masks_[Enable] & peripheral_request_ & ~masks_[RequestMask] & connected_ & ~channels;
             candidates != 0; candidates &= candidates - 1) {
            const uint32_t channel = static_cast<uint32_t>(__builtin_ctz(candidates));
            const uint32_t bit = 1u << channel;
            if ((reported_ & bit) != 0 ? (requesting_ & bit) != 0 : requesters_[channel]->requests(channel)) return true;
        }
        return false;
    }

    // Whether [first, last] touches the 16-byte descriptor slot of any channel in `channels`.
    bool overlaps_descriptors(uint32_t channels, uint32_t first, uint32_t last) const {
        for (; channels != 0; channels &= channels - 1) {
            const uint32_t slot = control_base_ + 16u * static_cast<uint32_t>(__builtin_ctz(channels));
            if (first <= slot + 15u && slot <= last) return true;
        }
        return false;
    }

private:
    static void check_access(uint32_t address, unsigned size) {
        if (size != 4 || (address & 3u) != 0) {
            cpu::sim_fault("micro-DMA registers take aligned 32-bit accesses (0x%08x, %u bytes)", address, size);
        }
    }

    // The peripheral whose data register lies at `address`, or null.
    Peripheral* port_at(uint32_t address) const {
        for (const Port& port : ports_) {
            if (port.address == address) return port.peripheral;
        }
        return nullptr;
    }

    // A data register address reads from its peripheral; anything else is a host memory copy of
    // `size` bytes.
    uint32_t load(uint32_t address, unsigned size) {
        if (Peripheral* port = port_at(address)) return port->read_item(size);
        uint32_t value = 0;
        std::memcpy(&value, memory(address), size);
        return value;
    }

    void store(uint32_t address, uint32_t value, unsigned size) {
        if (Peripheral* port = port_at(address)) {
            port->write_item(value, size);
            return;
        }
        std::memcpy(memory(address), &value, size);
    }

    // E.g. end 0x2000010C, word increment 2, 3 items after this one: 0x2000010C - (3 << 2) =
    // 0x20000100; with a fixed address the end is used each time.
    static uint32_t item_address(uint32_t end, uint32_t increment, uint32_t remaining_minus_1) {
        return increment == kIncrementNone ? end : end - (remaining_minus_1 << increment);
    }

    void move_one(uint32_t channel) {
        const uint32_t bit = 1u << channel;
        if ((masks_[Alternate] & bit) != 0) cpu::sim_fault("DMA channel %u: alternate descriptors are not modelled", channel);
        if (control_base_ == 0) cpu::sim_fault("DMA channel %u runs without a descriptor table", channel);
        uint8_t* slot = memory(control_base_ + 16u * channel);
        Descriptor d;
        std::memcpy(&d, slot, sizeof d);
        const uint32_t cycle = d.control & kCycleMask;
        if (cycle == kCycleStop) cpu::sim_fault("DMA channel %u runs with a stopped descriptor", channel);
        if (cycle != kCycleBasic && cycle != kCycleAuto) {
            cpu::sim_fault("DMA channel %u: cycle type %u is not modelled", channel, cycle);
        }
        const uint32_t src_width = (d.control >> 24) & 3u;
        const uint32_t src_increment = (d.control >> 26) & 3u;
        const uint32_t dst_width = (d.control >> 28) & 3u;
        const uint32_t dst_increment = (d.control >> 30) & 3u;
        // Source and destination widths must match, and width 3 (8 bytes) faults; size is then 1,
        // 2 or 4 bytes.
        if (src_width != dst_width || src_width == 3u) {
            cpu::sim_fault("DMA channel %u: source width %u and destination width %u", channel, src_width, dst_width);
        }
        const unsigned size = 1u << src_width;
        const uint32_t remaining_minus_1 = (d.control & kCountMask) >> kCountShift;
        const uint32_t src = item_address(d.src_end, src_increment, remaining_minus_1);
        const uint32_t dst = item_address(d.dst_end, dst_increment, remaining_minus_1);
        store(dst, load(src, size), size);
        // Last item: the descriptor goes to stop, the channel disables itself, its done bit sets
        // and the interrupt line rises; otherwise only the count drops by one.
        if (remaining_minus_1 == 0) {
            d.control = (d.control & ~kCycleMask) | kCycleStop;
            std::memcpy(slot, &d, sizeof d);
            masks_[Enable] &= ~bit;
            done_ |= bit;
            bus::raise_irq(kLine);
        } else {
            d.control = (d.control & ~kCountMask) | ((remaining_minus_1 - 1u) << kCountShift);
            std::memcpy(slot, &d, sizeof d);
        }
    }

    // The gate as the clock tree last reported it (it reports every change).
    bool clocked_ = clock::is_open(clock::gate::kUdma);
    // Holds master enable only; writes drop the other bits.
    uint32_t config_ = 0;
    uint32_t control_base_ = 0;
    uint32_t config_control_ = 0;
    uint32_t skip_fetch_ = 0;
    uint32_t done_ = 0;
    // Stored and read back, never acted on.
    uint32_t misc_ = 0;
    uint32_t peripheral_request_ = 0;
    // One mask per set/clear pair, indexed by Mask.
    std::array<uint32_t, MaskCount> masks_{};
    // Indexed by channel; null for an unconnected channel, which connected_ keeps out of every
    // candidate set.
    std::array<Peripheral*, kChannels> requesters_{};
    uint32_t connected_ = 0;  // channels with a peripheral
    uint32_t reported_ = 0;   // channels whose peripheral reports its requests
    uint32_t requesting_ = 0;  // of those, the ones requesting
    // The peripherals' data registers (a few).
    struct Port {
        uint32_t address;
        Peripheral* peripheral;
    };
    std::vector<Port> ports_;
    // serve()'s guard and its request for another pass, set by nested calls and by each moved
    // item.
    bool serving_ = false;
    bool again_ = false;
};

// Built on first use and never freed, so it outlives every static object that might still reach
// it.
Controller& controller() {
    static Controller* c = new Controller();
    return *c;
}

// The model exists from the start, before any register access.
const bool kModelReady = (controller(), true);

}  // namespace

void connect(uint32_t channel, Peripheral* peripheral, uint32_t data_address) {
    controller().connect(channel, peripheral, data_address);
}

// Peripherals call this after any change to a request, reported or not.
void requests_changed() { controller().serve(); }

void report_request(uint32_t channel, bool requesting) { controller().report(channel, requesting); }

bool byte_stream(uint32_t channel, uint32_t data_address, ByteStream* stream) {
    return controller().byte_stream(channel, data_address, stream);
}

void stream_moved(uint32_t channel, const ByteStream& stream) { controller().stream_moved(channel, stream); }

// Checks the channel range here, since the member function indexes bits directly.
bool may_move(uint32_t channel) { return channel < kChannels && controller().may_move(channel); }

bool others_request(uint32_t channels) { return controller().others_request(channels); }

bool overlaps_descriptors(uint32_t channels, uint32_t first, uint32_t last) {
    return controller().overlaps_descriptors(channels, first, last);
}

uint32_t done_status() { return controller().done(); }

}  // namespace sim::udma
