/*
 * Models the three pin domains (HP, ULP, UULP) behind bus register windows: pin configuration and
 * data, pad settings, the edge-interrupt slots of the HP and ULP controllers and the UULP
 * interrupt block. Every window forwards to one shared Pins object. After each write or outside
 * change that can move a level, Pins rechecks which pins the chip receives high and turns each
 * change into an edge that latches interrupt status and raises a bus line. drive() and release()
 * must be called with the CPU run token and then offer a preemption point, so a raised interrupt
 * is taken at once. Every register write and outside change bumps the generation counter, which
 * other models compare against to tell whether what they derived from the pins is stale.
 */
#include "soc/gpio_model.h"

#include <array>
#include <map>

#include "cpu/cpu.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "soc/gpio_generation.h"

namespace sim::gpio {
namespace {

// Base addresses of the claimed windows; the HP and ULP controller windows each span
// kControllerSize bytes.
constexpr uint32_t kHpControllerBase = 0x46130000u;
constexpr uint32_t kUlpControllerBase = 0x2404C000u;
constexpr uint32_t kControllerSize = 0x2000u;
constexpr uint32_t kHpPadBase = 0x46004000u;
constexpr uint32_t kUlpPadBase = 0x2404A000u;
constexpr uint32_t kUlpSocBase = 0x24041460u;
constexpr uint32_t kUulpPadBase = 0x2404861Cu;
constexpr uint32_t kUulpInterruptBase = 0x12080000u;
constexpr uint32_t kUulpInterruptSize = 0x18u;
// Two standalone configuration words, kept as written; they affect no pin.
constexpr uint32_t kFixedWordA = 0x41300610u;
constexpr uint32_t kFixedWordB = 0x41300618u;

// Each controller has eight interrupt slots of 8 bytes from offset 0x1200, control at +0 and
// status at +4; e.g. slot 3's status is at 0x1200 + 3*8 + 4 = 0x121C.
constexpr uint32_t kSlots = 8;
constexpr uint32_t kSlotBase = 0x1200u;

// Pin configuration word and data word.
constexpr uint32_t kDirectionInput = 1u << 0;
// Bits 2-5 of the configuration word give the pin's function; bit 0 set makes the pin an input,
// cleared makes the chip drive it.
constexpr uint32_t kModeShift = 2;
constexpr uint32_t kModeMask = 0xFu << kModeShift;
constexpr uint32_t kDataBit = 1u << 0;

// Interrupt slot control and status.
constexpr uint32_t kCtrlRise = 1u << 2;
constexpr uint32_t kCtrlFall = 1u << 3;
// While set, a slot's latched status raises no line; slots reset with it set.
constexpr uint32_t kCtrlMask = 1u << 4;
constexpr uint32_t kStatusInterrupt = 1u << 0;
constexpr uint32_t kStatusRose = 1u << 1;
constexpr uint32_t kStatusFell = 1u << 2;
constexpr uint32_t kStatusLatched = kStatusInterrupt | kStatusRose | kStatusFell;
// Bits 3 and 4 written to the status word set or clear the control word's mask bit instead of
// being stored.
constexpr uint32_t kStatusMaskSet = 1u << 3;
constexpr uint32_t kStatusMaskClear = 1u << 4;

// Pad fields (HP word; ULP group byte).
constexpr uint32_t kPadDriveMask = 0x3u;
constexpr uint32_t kPadReceive = 1u << 4;
constexpr uint32_t kPadSlew = 1u << 5;
// Pull in bits 6-7: 1 up, 2 down, 0 or 3 none.
constexpr uint32_t kPadPullShift = 6;

// UULP pad word.
constexpr uint32_t kUulpModeMask = 0x7u;
constexpr uint32_t kUulpReceive = 1u << 3;
constexpr uint32_t kUulpOutputOff = 1u << 4;
constexpr uint32_t kUulpOut = 1u << 5;

// UULP interrupt registers.
constexpr uint32_t kUulpEnable = 0x04u;
constexpr uint32_t kUulpClear = 0x08u;
constexpr uint32_t kUulpStatus = 0x0Cu;
// Per UULP pin n, bit n of the edge register selects rising edges and bit n+8 falling ones.
constexpr uint32_t kUulpEdges = 0x10u;
constexpr uint32_t kUulpLevels = 0x14u;

// When driven, something outside holds the pad at level; otherwise the pad is left to the chip's
// output or the pulls.
struct Outside {
    bool driven = false;
    bool level = false;
};

// received is the level the chip last took in; update() compares it with the current one to find
// edges. Pins reset as inputs.
struct PinState {
    uint32_t config = kDirectionInput;
    uint32_t data = 0;
    bool received = false;
    Outside outside;
};

struct Slot {
    uint32_t ctrl = kCtrlMask;
    uint32_t status = 0;
};

// One HP or ULP controller: 16 bytes per pin from offset 0 (configuration at +0, data at +4), then
// the slots.
struct Controller {
    std::array<PinState, kHpPins> pins{};
    std::array<Slot, kSlots> slots{};
    std::map<uint32_t, uint32_t> other;  // words without a modelled meaning, kept as written
};

// Faults the simulation on anything but an aligned 32-bit access; e.g. a 1-byte read at 0x46130001
// faults.
void check_word_access(uint32_t address, unsigned size) {
    if (size != 4 || (address & 3u) != 0) {
        cpu::sim_fault("pin registers take aligned 32-bit accesses (0x%08x, %u bytes)", address, size);
    }
}

// E.g. field 0x80: (0x80 >> 6) & 3 = 2, so Pull::Down.
Pull pull_of(uint32_t field) {
    switch ((field >> kPadPullShift) & 0x3u) {
        case 1: return Pull::Up;
        case 2: return Pull::Down;
        default: return Pull::None;
    }
}

class Pins {
public:
    // UULP pins start with their output off, so chip_drives() reports them as inputs.
    Pins() {
        for (uint8_t pin = 0; pin < kUulpPins; ++pin) uulp_pad_[pin] = kUulpOutputOff;
    }

    // ---- HP and ULP pin controllers
    uint32_t controller_read(Domain domain, uint32_t offset) {
        // A gated controller reads as 0 and drops writes.
        if (!clocked(domain)) return 0;
        Controller& c = controller(domain);
        // Pin p's words sit at p*16: e.g. offset 0x34 is pin 3's data word (0x34 / 16 = 3, 0x34 %
        // 16 = 4). Offsets 8 and 12 of a pin fall through to the stored words.
        if (offset < pin_count(domain) * 16u) {
            PinState& p = c.pins[offset / 16u];
            switch (offset % 16u) {
                case 0: return p.config;
                // The data word reads back what the chip receives, not what was written to it.
                case 4: return p.received ? kDataBit : 0u;
                default: break;
            }
        } else if (offset >= kSlotBase && offset < kSlotBase + kSlots * 8u) {
            Slot& s = c.slots[(offset - kSlotBase) / 8u];
            // In each slot, offset +0 is control and +4 is status.
            return (offset % 8u) == 0 ? s.ctrl : s.status;
        }
        auto found = c.other.find(offset);
        return found == c.other.end() ? 0u : found->second;
    }

    void controller_write(Domain domain, uint32_t offset, uint32_t value) {
        if (!clocked(domain)) return;
        Controller& c = controller(domain);
        if (offset < pin_count(domain) * 16u) {
            PinState& p = c.pins[offset / 16u];
            switch (offset % 16u) {
                // Either write can change what is driven or received, so update() looks for edges
                // at once.
                case 0: p.config = value; update(); return;
                case 4: p.data = value & kDataBit; update(); return;
                default: break;
            }
        } else if (offset >= kSlotBase && offset < kSlotBase + kSlots * 8u) {
            const uint32_t index = (offset - kSlotBase) / 8u;
            Slot& s = c.slots[index];
            if ((offset % 8u) == 0) {
                s.ctrl = value;
            } else {
                // Write-1-to-clear: e.g. writing 0x3 to a status of 0x7 leaves 0x4, the fell bit.
                s.status &= ~(value & kStatusLatched);
                if (value & kStatusMaskSet) s.ctrl |= kCtrlMask;
                if (value & kStatusMaskClear) s.ctrl &= ~kCtrlMask;
            }
            // Every control or status write re-signals the slot, so unmasking a slot that still
            // has an interrupt latched raises its line.
            signal_slot(domain, index);
            return;
        }
        // Unmodelled offsets are stored; reads return them, or 0 if never written.
        c.other[offset] = value;
    }

    // ---- Pads
    uint32_t hp_pad(uint8_t pin) const { return hp_pad_[pin]; }
    // Pad writes can switch receive or the pulls and so change received levels.
    void set_hp_pad(uint8_t pin, uint32_t value) {
        hp_pad_[pin] = value;
        update();
    }
    uint32_t ulp_pad(uint32_t index) const { return ulp_pad_[index]; }
    void set_ulp_pad(uint32_t index, uint32_t value) {
        ulp_pad_[index] = value;
        update();
    }
    uint32_t ulp_soc(uint8_t pin) const { return ulp_soc_[pin]; }
    // The ULP SoC words move no level, so no update() follows.
    void set_ulp_soc(uint8_t pin, uint32_t value) { ulp_soc_[pin] = value; }
    uint32_t uulp_pad(uint8_t pin) const { return uulp_pad_[pin]; }
    void set_uulp_pad(uint8_t pin, uint32_t value) {
        uulp_pad_[pin] = value;
        update();
    }

    // ---- UULP interrupts
    uint32_t uulp_read(uint32_t offset) {
        switch (offset) {
            case kUulpEnable: return uulp_enabled_;
            case kUulpStatus: return uulp_status_;
            case kUulpEdges: return uulp_edges_;
            // Bit n is UULP pin n's received level.
            case kUulpLevels: {
                uint32_t levels = 0;
                for (uint8_t pin = 0; pin < kUulpPins; ++pin) {
                    if (uulp_[pin].received) levels |= 1u << pin;
                }
                return levels;
            }
            default: {
                auto found = uulp_other_.find(offset);
                return found == uulp_other_.end() ? 0u : found->second;
            }
        }
    }

    void uulp_write(uint32_t offset, uint32_t value) {
        switch (offset) {
            // Enable bits accumulate: a write sets bits and clears none.
            case kUulpEnable: uulp_enabled_ |= value; break;
            case kUulpClear:
                uulp_status_ &= ~value;
                // Status bits that stay set raise the line again.
                if (uulp_status_ != 0) bus::raise_irq(kUulpLine);
                break;
            case kUulpStatus: break;  // read-only
            case kUulpEdges: uulp_edges_ = value; break;
            case kUulpLevels: break;  // read-only
            default: uulp_other_[offset] = value; break;
        }
    }

    // ---- The two fixed configuration words
    uint32_t fixed(int which) const { return fixed_[which]; }
    void set_fixed(int which, uint32_t value) { fixed_[which] = value; }

    // ---- The outside and the observers
    void set_outside(Domain domain, uint8_t pin, Outside outside) {
        // Levels may follow the new outside state, so edges are looked for at once.
        state(domain, pin).outside = outside;
        update();
    }

    bool chip_drives(Domain domain, uint8_t pin) {
        // UULP pins drive unless kUulpOutputOff is set; HP and ULP pins drive unless their
        // configuration says input.
        if (domain == Domain::Uulp) return (uulp_pad_[pin] & kUulpOutputOff) == 0;
        return (state(domain, pin).config & kDirectionInput) == 0;
    }

    bool pad_level(Domain domain, uint8_t pin) {
        PinState& p = state(domain, pin);
        // Precedence: the chip's own output, then an outside drive, then the pad pull, then the
        // board pull-ups; otherwise low.
        if (chip_drives(domain, pin)) {
            return domain == Domain::Uulp ? (uulp_pad_[pin] & kUulpOut) != 0 : (p.data & kDataBit) != 0;
        }
        if (p.outside.driven) return p.outside.level;
        switch (pad(domain, pin).pull) {
            case Pull::Up: return true;
            case Pull::Down: return false;
            case Pull::None: break;
        }
        // The board's pull-ups of the button lines.
        return domain == Domain::Uulp && pin <= 3;
    }

    uint8_t pad_function(Domain domain, uint8_t pin) {
        if (domain == Domain::Uulp) return static_cast<uint8_t>(uulp_pad_[pin] & kUulpModeMask);
        return static_cast<uint8_t>((state(domain, pin).config & kModeMask) >> kModeShift);
    }

    Pad pad(Domain domain, uint8_t pin) {
        switch (domain) {
            case Domain::Hp: return pad_of_field(hp_pad_[pin], (hp_pad_[pin] & kPadReceive) != 0);
            // Pins 0-3 share byte 0 of the first ULP pad word, pins 4-7 its byte 1, the rest byte
            // 0 of the second word; the third word holds one receive bit per pin. E.g. pin 5 uses
            // (ulp_pad_[0] >> 8) & 0xFF and bit 5 of ulp_pad_[2].
            case Domain::Ulp: return pad_of_field(ulp_group(pin), (ulp_pad_[2] & (1u << pin)) != 0);
            case Domain::Uulp: break;
        }
        // A UULP pad has only a receive bit: no pull, slew or drive strength.
        return Pad{(uulp_pad_[pin] & kUulpReceive) != 0, Pull::None, false, 0};
    }

    void check_pin(Domain domain, uint8_t pin) const {
        // Domain values above 2 name none of the three domains.
        if (static_cast<uint8_t>(domain) > 2 || pin >= pin_count(domain)) {
            cpu::sim_fault("no pin %u in pin domain %u", static_cast<unsigned>(pin), static_cast<unsigned>(domain));
        }
    }

private:
    // The HP and ULP pin controllers work only while their clock gate is open; the UULP
    // pins are always on.
    static bool clocked(Domain domain) {
        switch (domain) {
            case Domain::Hp: return clock::is_open(clock::gate::kHpPins);
            case Domain::Ulp: return clock::is_open(clock::gate::kUlpPins);
            case Domain::Uulp: break;
        }
        return true;
    }

    static Pad pad_of_field(uint32_t field, bool receive) {
        return Pad{receive, pull_of(field), (field & kPadSlew) != 0, static_cast<uint8_t>(field & kPadDriveMask)};
    }

    uint32_t ulp_group(uint8_t pin) const {
        if (pin < 4) return ulp_pad_[0] & 0xFFu;
        if (pin < 8) return (ulp_pad_[0] >> 8) & 0xFFu;
        return ulp_pad_[1] & 0xFFu;
    }

    static uint32_t pin_count(Domain domain) {
        switch (domain) {
            case Domain::Hp: return kHpPins;
            case Domain::Ulp: return kUlpPins;
            case Domain::Uulp: return kUulpPins;
        }
        return 0;
    }

    // Any domain but Hp maps to the ULP controller; the controller windows and edge() never pass
    // Uulp here.
    Controller& controller(Domain domain) { return domain == Domain::Hp ? hp_ : ulp_; }

    PinState& state(Domain domain, uint8_t pin) {
        return domain == Domain::Uulp ? uulp_[pin] : controller(domain).pins[pin];
    }

    // A pin is received high only with its pad's receive on and its level high; with receive off
    // it counts as low.
    bool receives(Domain domain, uint8_t pin) { return pad(domain, pin).receive && pad_level(domain, pin); }

    // Levels may have changed: edges on what the chip receives latch the interrupts.
    void update() {
        static constexpr Domain kDomains[] = {Domain::Hp, Domain::Ulp, Domain::Uulp};
        for (Domain domain : kDomains) {
            for (uint8_t pin = 0; pin < pin_count(domain); ++pin) {
                PinState& p = state(domain, pin);
                // Each pin of each domain is rechecked; only a pin whose received level differs
                // from the stored one reaches edge().
                const bool now = receives(domain, pin);
                if (now == p.received) continue;
                p.received = now;
                edge(domain, pin, now);
            }
        }
    }

    void edge(Domain domain, uint8_t pin, bool rose) {
        if (domain == Domain::Uulp) {
            // For UULP pin n: enable and status bit n+1, rise bit n, fall bit n+8; e.g. pin 2 uses
            // enable 0x8, rise 0x4, fall 0x400.
            const uint32_t enable = 1u << (pin + 1u);
            const uint32_t wanted = rose ? (1u << pin) : (1u << (pin + 8u));
            if ((uulp_enabled_ & enable) != 0 && (uulp_edges_ & wanted) != 0) {
                uulp_status_ |= enable;
                bus::raise_irq(kUulpLine);
            }
            return;
        }
        // received has already followed the level, so a change while the gate is closed is lost
        // rather than delivered when it opens.
        if (!clocked(domain)) return;  // the edge detectors do not run
        Controller& c = controller(domain);
        for (uint32_t index = 0; index < kSlots; ++index) {
            Slot& s = c.slots[index];
            // The watched pin is control bits 12-13 times 16 plus bits 8-11: e.g. control 0x2300
            // watches pin 2*16 + 3 = 35. Several slots can watch one pin.
            const uint32_t watched = ((s.ctrl >> 12) & 0x3u) * 16u + ((s.ctrl >> 8) & 0xFu);
            if (watched != pin) continue;
            if (rose && (s.ctrl & kCtrlRise) != 0) s.status |= kStatusInterrupt | kStatusRose;
            if (!rose && (s.ctrl & kCtrlFall) != 0) s.status |= kStatusInterrupt | kStatusFell;
            signal_slot(domain, index);
        }
    }

    void signal_slot(Domain domain, uint32_t index) {
        const Slot& s = controller(domain).slots[index];
        if ((s.status & kStatusInterrupt) == 0 || (s.ctrl & kCtrlMask) != 0) return;
        // HP slots each have their own line from kHpSlotLineFirst; all ULP slots share kUlpLine.
        bus::raise_irq(domain == Domain::Hp ? kHpSlotLineFirst + index : kUlpLine);
    }

    Controller hp_;
    Controller ulp_;
    std::array<PinState, kUulpPins> uulp_{};
    // Pad words: one per HP pin, three for the ULP pins (see ulp_group), one per UULP pin.
    std::array<uint32_t, kHpPins> hp_pad_{};
    std::array<uint32_t, 3> ulp_pad_{};
    std::array<uint32_t, kUlpPins> ulp_soc_{};
    std::array<uint32_t, kUulpPins> uulp_pad_{};
    // The UULP interrupt block: enable, latched status and edge selection.
    uint32_t uulp_enabled_ = 0;
    uint32_t uulp_status_ = 0;
    uint32_t uulp_edges_ = 0;
    std::map<uint32_t, uint32_t> uulp_other_;
    std::array<uint32_t, 2> fixed_{};
};

// Starts at 1 and is only ever incremented.
uint64_t g_generation = 1;

// One claimed register window of the pin model.
class Window final : public bus::Device {
public:
    using Reader = uint32_t (*)(Pins&, uint32_t offset);
    using Writer = void (*)(Pins&, uint32_t offset, uint32_t value);
    // The window is on the bus from construction; accesses arrive with absolute addresses and
    // reach the reader or writer as offsets from base.
    Window(Pins& pins, uint32_t base, uint32_t size, Reader reader, Writer writer)
        : pins_(pins), base_(base), reader_(reader), writer_(writer) {
        bus::claim(base, size, this);
    }
    uint32_t read(uint32_t address, unsigned size) override {
        check_word_access(address, size);
        return reader_(pins_, address - base_);
    }
    void write(uint32_t address, uint32_t value, unsigned size) override {
        check_word_access(address, size);
        // The generation moves on every write, before it is handled, even one a gated controller
        // drops or one that changes nothing.
        ++g_generation;
        writer_(pins_, address - base_, value);
    }

private:
    Pins& pins_;
    uint32_t base_;
    Reader reader_;
    Writer writer_;
};

// pins is declared first, so it is constructed before the windows that refer to it and claim the
// bus.
struct PinModels {
    Pins pins;
    Window hp_controller{pins, kHpControllerBase, kControllerSize,
                         [](Pins& p, uint32_t o) { return p.controller_read(Domain::Hp, o); },
                         [](Pins& p, uint32_t o, uint32_t v) { p.controller_write(Domain::Hp, o, v); }};
    Window ulp_controller{pins, kUlpControllerBase, kControllerSize,
                          [](Pins& p, uint32_t o) { return p.controller_read(Domain::Ulp, o); },
                          [](Pins& p, uint32_t o, uint32_t v) { p.controller_write(Domain::Ulp, o, v); }};
    Window hp_pads{pins, kHpPadBase, kHpPins * 4u,
                   [](Pins& p, uint32_t o) { return p.hp_pad(static_cast<uint8_t>(o / 4u)); },
                   [](Pins& p, uint32_t o, uint32_t v) { p.set_hp_pad(static_cast<uint8_t>(o / 4u), v); }};
    Window ulp_pads{pins, kUlpPadBase, 3u * 4u, [](Pins& p, uint32_t o) { return p.ulp_pad(o / 4u); },
                    [](Pins& p, uint32_t o, uint32_t v) { p.set_ulp_pad(o / 4u, v); }};
    Window ulp_soc{pins, kUlpSocBase, kUlpPins * 4u,
                   [](Pins& p, uint32_t o) { return p.ulp_soc(static_cast<uint8_t>(o / 4u)); },
                   [](Pins& p, uint32_t o, uint32_t v) { p.set_ulp_soc(static_cast<uint8_t>(o / 4u), v); }};
    Window uulp_pads{pins, kUulpPadBase, kUulpPins * 4u,
                     [](Pins& p, uint32_t o) { return p.uulp_pad(static_cast<uint8_t>(o / 4u)); },
                     [](Pins& p, uint32_t o, uint32_t v) { p.set_uulp_pad(static_cast<uint8_t>(o / 4u), v); }};
    Window uulp_interrupts{pins, kUulpInterruptBase, kUulpInterruptSize,
                           [](Pins& p, uint32_t o) { return p.uulp_read(o); },
                           [](Pins& p, uint32_t o, uint32_t v) { p.uulp_write(o, v); }};
    Window fixed_word_a{pins, kFixedWordA, 4u, [](Pins& p, uint32_t) { return p.fixed(0); },
                        [](Pins& p, uint32_t, uint32_t v) { p.set_fixed(0, v); }};
    Window fixed_word_b{pins, kFixedWordB, 4u, [](Pins& p, uint32_t) { return p.fixed(1); },
                        [](Pins& p, uint32_t, uint32_t v) { p.set_fixed(1, v); }};
};

// Created on first use and never deleted, so it stays valid to the end of the program.
PinModels& models() {
    static PinModels* m = new PinModels();
    return *m;
}

// The models exist from the start, before any register access.
const bool kModelsReady = (models(), true);

// A pin outside its domain faults before any state is touched.
Pins& checked(Domain domain, uint8_t pin) {
    Pins& pins = models().pins;
    pins.check_pin(domain, pin);
    return pins;
}

// An outside action: an interrupt it raised is taken now, unless masked.
void settle() {
    // The preemption point is offered only when the caller holds the run token.
    if (cpu::holds_token()) cpu::preemption_point();
}

}  // namespace

// With the token held: set the outside drive, look for edges, bump the generation, then let a
// raised interrupt be taken.
void drive(Domain domain, uint8_t pin, bool level) {
    cpu::require_token("sim::gpio::drive");
    checked(domain, pin).set_outside(domain, pin, Outside{true, level});
    ++g_generation;
    settle();
}

// Releasing leaves the pin to the chip's output, the pad pull or the board pull-ups.
void release(Domain domain, uint8_t pin) {
    cpu::require_token("sim::gpio::release");
    checked(domain, pin).set_outside(domain, pin, Outside{});
    ++g_generation;
    settle();
}

bool level(Domain domain, uint8_t pin) { return checked(domain, pin).pad_level(domain, pin); }

bool is_output(Domain domain, uint8_t pin) { return checked(domain, pin).chip_drives(domain, pin); }

uint8_t function(Domain domain, uint8_t pin) { return checked(domain, pin).pad_function(domain, pin); }

Pad pad(Domain domain, uint8_t pin) { return checked(domain, pin).pad(domain, pin); }

// The ULP SoC mode is the low three bits of the pin's ULP SoC word.
uint8_t ulp_soc_mode(uint8_t pin) { return static_cast<uint8_t>(checked(Domain::Ulp, pin).ulp_soc(pin) & 0x7u); }

uint64_t generation() { return g_generation; }

}  // namespace sim::gpio
