// The core's own instructions and its system control space: interrupt controller,
// system control block, SysTick, the cycle counter and the debug registers.
#include <cstring>

#include "core_cm4.h"
#include "cpu/cpu.h"
#include "cpu/fast_path.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "system_si91x.h"

namespace sim::core {
namespace {

using cpu::kExceptionCount;

// Exceptions 0 to 15 are the core's own, so interrupt line n is exception 16 + n, and kLines
// counts the lines the controller covers.
constexpr uint32_t kLines = kExceptionCount - 16;

// SysTick and the cycle counter count cycles of the core clock, at whatever rate the
// clock tree gives it.
class SysTickModel {
public:
    // Every change of the core clock's rate reschedules a wrap that is already scheduled.
    SysTickModel() {
        clock::on_change([this] { rate_changed(); });
    }
    uint32_t ctrl() {
        // COUNTFLAG reads once: this read returns it and clears it.
        uint32_t value = ctrl_;
        ctrl_ &= ~SysTick_CTRL_COUNTFLAG_Msk;
        return value;
    }
    void set_ctrl(uint32_t value) {
        bool was_enabled = (ctrl_ & SysTick_CTRL_ENABLE_Msk) != 0;
        // Only bits 0 to 2 (ENABLE, TICKINT, CLKSOURCE) are taken from the write and COUNTFLAG
        // keeps its state; enabling starts a fresh period at the current core cycle, disabling
        // drops the scheduled wrap.
        ctrl_ = (ctrl_ & SysTick_CTRL_COUNTFLAG_Msk) | (value & 0x7u);
        bool enabled = (ctrl_ & SysTick_CTRL_ENABLE_Msk) != 0;
        if (enabled && !was_enabled) {
            period_start_ = clock::core_cycles();
            schedule();
        } else if (!enabled && was_enabled) {
            cancel();
        }
    }
    // Tickless idle, in simulated-time cycles: the next wrap that raises the interrupt,
    // the period (rounded down, so a sleep never ends past the wrap it aims at) and
    // skipping wraps. The core clock keeps its rate while the CPU sleeps.
    uint64_t next_wrap(uint64_t* event_id) const {
        // UINT64_MAX means there is no wrap to wake for: none is scheduled, or it would not raise
        // the interrupt.
        if (event_ == 0 || (ctrl_ & SysTick_CTRL_TICKINT_Msk) == 0) return UINT64_MAX;
        *event_id = event_;
        return clock::cycle_at_core(period_start_ + core_period());
    }
    // The core-cycle period converted to simulated-time cycles, rounded down by the integer
    // division: with the core clock at half of kCpuHz, a 1000-cycle period is 2000 cycles.
    uint64_t period() const { return core_period() * kCpuHz / clock::core_hz(); }
    uint64_t skip_wraps_before(uint64_t cycle) {
        // cycle == 0 returns early, so cycle - 1 below cannot wrap round.
        if (event_ == 0 || cycle == 0) return 0;
        // The wraps before `cycle` are those the core clock has reached by the cycle before.
        const uint64_t next = period_start_ + core_period();
        const uint64_t reached = clock::core_cycles_at(cycle - 1);
        if (next > reached) return 0;
        // With period_start_ 0 and load 99, next is 100; if the core clock has reached 349, wraps
        // = (349 - 100) / 100 + 1 = 3 (at 100, 200, 300), period_start_ becomes 300 and the next
        // wrap is scheduled at 400. The interrupt is not pended here; the count goes back to the
        // caller.
        const uint64_t wraps = (reached - next) / core_period() + 1;
        cancel();
        period_start_ += wraps * core_period();
        ctrl_ |= SysTick_CTRL_COUNTFLAG_Msk;
        schedule();
        return wraps;
    }
    // The counter counts down through zero, so one period is LOAD + 1 core cycles.
    uint64_t core_period() const { return static_cast<uint64_t>(load_) + 1; }
    uint32_t load() const { return load_; }
    // Only the 24 reload bits are kept.
    void set_load(uint32_t value) { load_ = value & SysTick_LOAD_RELOAD_Msk; }
    uint32_t val() const {
        if ((ctrl_ & SysTick_CTRL_ENABLE_Msk) == 0 || load_ == 0) return 0;
        // Reads 0 when disabled or with LOAD 0; with LOAD 99 and 250 core cycles since
        // period_start_, into is 50 and VAL reads 49.
        uint64_t into = (clock::core_cycles() - period_start_) % (static_cast<uint64_t>(load_) + 1);
        return static_cast<uint32_t>(load_ - into);
    }
    // The value written is ignored: any write clears COUNTFLAG and, while enabled, restarts the
    // period from the current core cycle.
    void clear_val() {
        ctrl_ &= ~SysTick_CTRL_COUNTFLAG_Msk;
        if ((ctrl_ & SysTick_CTRL_ENABLE_Msk) != 0) {
            cancel();
            period_start_ = clock::core_cycles();
            schedule();
        }
    }

private:
    void schedule() {
        // With LOAD 0 nothing is scheduled, so an enabled counter never wraps and val() reads 0.
        if (load_ == 0) return;
        // The wrap falls LOAD + 1 core cycles after the period's start, converted through the
        // clock tree to a simulated-time cycle.
        uint64_t at = clock::cycle_at_core(period_start_ + load_ + 1);
        event_ = cpu::event_at(at, [this] { wrap(); }, false);
    }
    void cancel() {
        if (event_ != 0) cpu::event_cancel(event_);
        event_ = 0;
    }
    // The core clock changed: the running period ends at its new rate.
    void rate_changed() {
        // Only a scheduled wrap is redone; the period keeps its start, so the core cycles left in
        // it are timed at the new rate.
        if (event_ == 0) return;
        cancel();
        schedule();
    }
    void wrap() {
        // The event has fired, so its id is dropped before schedule() stores the next.
        event_ = 0;
        // The start moves by exactly one period, not to the current cycle, so wraps keep their
        // spacing.
        period_start_ += static_cast<uint64_t>(load_) + 1;
        ctrl_ |= SysTick_CTRL_COUNTFLAG_Msk;
        if ((ctrl_ & SysTick_CTRL_TICKINT_Msk) != 0) cpu::set_pending(cpu::kExceptionSysTick, true);
        schedule();
    }

    uint32_t ctrl_ = 0;
    uint32_t load_ = 0;
    uint64_t period_start_ = 0;  // in core cycles
    uint64_t event_ = 0;
};

class CycleCounter {
public:
    uint32_t read() {
        // Code reads the counter to wait: every read moves simulated time.
        cpu::spin(kCyclesPerUs);
        return value();
    }
    // While running, the value is the core cycles since base_, cut to 32 bits so it wraps like the
    // register; while stopped, it is the value held at the stop.
    uint32_t value() const { return running_ ? static_cast<uint32_t>(clock::core_cycles() - base_) : frozen_; }
    void write(uint32_t value) {
        frozen_ = value;
        // Both fields are set, so the written value holds whether the counter is running or
        // stopped.
        base_ = clock::core_cycles() - value;
    }
    void set_running(bool running) {
        if (running == running_) return;
        if (running) {
            // Restarting continues from the held value instead of jumping to the cycles that
            // passed while stopped.
            base_ = clock::core_cycles() - frozen_;
        } else {
            frozen_ = value();
        }
        running_ = running;
    }

private:
    bool running_ = false;
    uint64_t base_ = 0;  // in core cycles
    uint32_t frozen_ = 0;
};

class SystemControlSpace final : public bus::Device {
public:
    uint32_t read(uint32_t address, unsigned size) override {
        if (address >= 0xE000E400u && address < 0xE000E400u + kLines) {
            uint32_t value = 0;
            for (unsigned i = 0; i < size; ++i) value |= static_cast<uint32_t>(cpu::priority(16 + (address - 0xE000E400u) + i)) << (8 * i);
            return value;
        }
        if (address >= 0xE000ED18u && address < 0xE000ED24u) {
            uint32_t value = 0;
            // The system handler priority bytes start with exception 4, so 0xE000ED23 holds
            // exception 15's.
            for (unsigned i = 0; i < size; ++i) value |= static_cast<uint32_t>(cpu::priority(4 + (address - 0xE000ED18u) + i)) << (8 * i);
            return value;
        }
        // Reads cover the active block (up to 0xE000E380), while writes below stop at 0xE000E300,
        // so active bits cannot be written.
        if (address >= 0xE000E100u && address < 0xE000E380u) return nvic_bits(address);
        switch (address) {
            case 0xE000E010u: return systick_.ctrl();
            case 0xE000E014u: return systick_.load();
            case 0xE000E018u: return systick_.val();
            case 0xE000E01Cu: return 0;
            case 0xE000ED00u: return 0x410FC241u;
            case 0xE000ED04u: return icsr();
            case 0xE000ED08u: return vtor_;
            // AIRCR reads with 0xFA05 in its top half over the stored bits 8 to 10.
            case 0xE000ED0Cu: return 0xFA050000u | aircr_;
            case 0xE000ED10u: return scr_;
            case 0xE000ED14u: return ccr_;
            case 0xE000ED24u: return shcsr_;
            case 0xE000ED28u: return cfsr_;
            case 0xE000ED2Cu: return hfsr_;
            case 0xE000ED34u: return mmfar_;
            case 0xE000ED38u: return bfar_;
            // DHCSR shows only C_DEBUGEN, set while a debugger is attached.
            case 0xE000EDF0u: return cpu::debugger_attached() ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0u;
            case 0xE000EDFCu: return demcr_;
            default: break;
        }
        return 0;
    }

    void write(uint32_t address, uint32_t value, unsigned size) override {
        if (address >= 0xE000E400u && address < 0xE000E400u + kLines) {
            for (unsigned i = 0; i < size; ++i) cpu::set_priority(16 + (address - 0xE000E400u) + i, static_cast<uint8_t>(value >> (8 * i)));
            return;
        }
        if (address >= 0xE000ED18u && address < 0xE000ED24u) {
            for (unsigned i = 0; i < size; ++i) cpu::set_priority(4 + (address - 0xE000ED18u) + i, static_cast<uint8_t>(value >> (8 * i)));
            return;
        }
        if (address >= 0xE000E100u && address < 0xE000E300u) {
            set_nvic_bits(address, value);
            return;
        }
        switch (address) {
            case 0xE000E010u: systick_.set_ctrl(value); break;
            case 0xE000E014u: systick_.set_load(value); break;
            // Any write to VAL clears it, whatever the value.
            case 0xE000E018u: systick_.clear_val(); break;
            case 0xE000ED04u: set_icsr(value); break;
            case 0xE000ED08u: vtor_ = value; break;
            case 0xE000ED0Cu: aircr_ = value & 0x700u; break;
            case 0xE000ED10u: scr_ = value; break;
            case 0xE000ED14u: ccr_ = value; break;
            case 0xE000ED24u: shcsr_ = value; break;
            // CFSR and HFSR are write-one-to-clear: each set bit of the value clears that bit.
            case 0xE000ED28u: cfsr_ &= ~value; break;
            case 0xE000ED2Cu: hfsr_ &= ~value; break;
            case 0xE000ED34u: mmfar_ = value; break;
            case 0xE000ED38u: bfar_ = value; break;
            case 0xE000EDFCu: demcr_ = value; break;
            default: break;
        }
    }

    SysTickModel& systick() { return systick_; }

    void set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar) {
        cfsr_ = cfsr;
        hfsr_ = hfsr;
        mmfar_ = mmfar;
        bfar_ = bfar;
    }

private:
    uint32_t icsr() const {
        // VECTACTIVE comes from IPSR, plus the pend bits of PendSV and SysTick; every other bit
        // reads 0.
        uint32_t value = cpu::ipsr() & SCB_ICSR_VECTACTIVE_Msk;
        if (cpu::is_pending(cpu::kExceptionPendSV)) value |= SCB_ICSR_PENDSVSET_Msk;
        if (cpu::is_pending(cpu::kExceptionSysTick)) value |= SCB_ICSR_PENDSTSET_Msk;
        return value;
    }
    void set_icsr(uint32_t value) {
        // When a write holds both the set and the clear bit, the set is applied first and the
        // clear wins.
        if (value & SCB_ICSR_PENDSVSET_Msk) cpu::set_pending(cpu::kExceptionPendSV, true);
        if (value & SCB_ICSR_PENDSVCLR_Msk) cpu::set_pending(cpu::kExceptionPendSV, false);
        if (value & SCB_ICSR_PENDSTSET_Msk) cpu::set_pending(cpu::kExceptionSysTick, true);
        if (value & SCB_ICSR_PENDSTCLR_Msk) cpu::set_pending(cpu::kExceptionSysTick, false);
    }
    uint32_t nvic_bits(uint32_t address) const {
        uint32_t block = (address - 0xE000E100u) / 0x80u;  // 0 ISER, 1 ICER, 2 ISPR, 3 ICPR, 4 IABR
        uint32_t first = ((address & 0x7Fu) / 4u) * 32u;
        uint32_t value = 0;
        // Bits past the last line read 0.
        for (uint32_t bit = 0; bit < 32 && first + bit < kLines; ++bit) {
            uint32_t e = 16 + first + bit;
            // ISER and ICER both read the enable state, ISPR and ICPR both read the pending state.
            bool set = block <= 1 ? cpu::is_enabled(e) : block <= 3 ? cpu::is_pending(e) : cpu::is_active(e);
            if (set) value |= 1u << bit;
        }
        return value;
    }
    void set_nvic_bits(uint32_t address, uint32_t value) {
        uint32_t block = (address - 0xE000E100u) / 0x80u;
        uint32_t first = ((address & 0x7Fu) / 4u) * 32u;
        for (uint32_t bit = 0; bit < 32 && first + bit < kLines; ++bit) {
            // Zero bits leave their line as it is, so a write can set or clear one line without
            // touching the others.
            if ((value & (1u << bit)) == 0) continue;
            uint32_t e = 16 + first + bit;
            switch (block) {
                case 0: cpu::set_enabled(e, true); break;
                case 1: cpu::set_enabled(e, false); break;
                case 2: cpu::set_pending(e, true); break;
                case 3: cpu::set_pending(e, false); break;
                default: break;
            }
        }
    }

    SysTickModel systick_;
    uint32_t vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, shcsr_ = 0;
    uint32_t cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0, demcr_ = 0;
};

class DataWatchpointTrace final : public bus::Device {
public:
    uint32_t read(uint32_t address, unsigned) override {
        switch (address) {
            case 0xE0001000u: return ctrl_;
            case 0xE0001004u: return counter_.read();
            default: return 0;
        }
    }
    void write(uint32_t address, uint32_t value, unsigned) override {
        switch (address) {
            case 0xE0001000u:
                ctrl_ = value;
                counter_.set_running((value & DWT_CTRL_CYCCNTENA_Msk) != 0);
                break;
            case 0xE0001004u: counter_.write(value); break;
            default: break;
        }
    }

private:
    uint32_t ctrl_ = 0;
    CycleCounter counter_;
};

struct CoreModels {
    SystemControlSpace scs;
    DataWatchpointTrace dwt;
    CoreModels() {
        // The system control space takes the 4 KiB window from 0xE000E000 and the trace unit the
        // one from 0xE0001000.
        bus::claim(0xE000E000u, 0x1000u, &scs);
        bus::claim(0xE0001000u, 0x1000u, &dwt);
    }
};

CoreModels& models() {
    // Never deleted, so the devices and their bus claims stay valid up to the end of the process.
    static CoreModels* m = new CoreModels();
    return *m;
}

// The models exist from the start, before any register access; SysTick is the tick's
// timer for tickless idle.
const bool kModelsReady = [] {
    // The first call builds both models, and so claims their bus windows, during static
    // initialisation.
    models();
    cpu::TickSource source;
    // Each lambda goes through models() when it is called instead of holding a reference.
    source.next_wrap = [](uint64_t* event_id) { return models().scs.systick().next_wrap(event_id); };
    source.period = [] { return models().scs.systick().period(); };
    source.skip_wraps_before = [](uint64_t cycle) { return models().scs.systick().skip_wraps_before(cycle); };
    cpu::set_tick_source(source);
    return true;
}();

}  // namespace

void set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar) {
    // Sets the four fault registers directly, bypassing the write-one-to-clear rule of bus writes.
    models().scs.set_fault_status(cfsr, hfsr, mmfar, bfar);
}

}  // namespace sim::core

extern "C" {

// The core's clock at reset: the reference clock.
uint32_t SystemCoreClock = sim::clock::kReferenceHz;
// Picks up the clock tree's current core rate.
void SystemCoreClockUpdate(void) { SystemCoreClock = sim::clock::core_hz(); }

// The core's own instructions: the run-token check and the preemption point inline, as
// the instructions are one each on the chip.
uint32_t __get_IPSR(void) {
    sim::cpu::fast::require_token("__get_IPSR");
    return sim::cpu::fast::ipsr();
}
uint32_t __get_PRIMASK(void) {
    sim::cpu::fast::require_token("__get_PRIMASK");
    return sim::cpu::fast::primask() ? 1u : 0u;
}
void __set_PRIMASK(uint32_t value) {
    sim::cpu::fast::require_token("__set_PRIMASK");
    // Only bit 0 counts; unmasking can let a pending interrupt in, so a preemption point follows,
    // as it does in __enable_irq and __set_BASEPRI.
    sim::cpu::fast::set_primask((value & 1u) != 0);
    sim::cpu::fast::preemption_point();
}
void __disable_irq(void) {
    sim::cpu::fast::require_token("__disable_irq");
    // No preemption point: masking lets no interrupt in.
    sim::cpu::fast::set_primask(true);
}
void __enable_irq(void) {
    sim::cpu::fast::require_token("__enable_irq");
    sim::cpu::fast::set_primask(false);
    sim::cpu::fast::preemption_point();
}
uint32_t __get_BASEPRI(void) {
    sim::cpu::fast::require_token("__get_BASEPRI");
    return sim::cpu::fast::basepri();
}
void __set_BASEPRI(uint32_t value) {
    sim::cpu::fast::require_token("__set_BASEPRI");
    sim::cpu::fast::set_basepri(value);
    sim::cpu::fast::preemption_point();
}
void __ISB(void) {
    sim::cpu::fast::require_token("a preemption point");
    sim::cpu::fast::preemption_point();
}
void __DSB(void) {
    sim::cpu::fast::require_token("a preemption point");
    sim::cpu::fast::preemption_point();
}
// Checks the token only; unlike __ISB and __DSB it has no preemption point.
void __DMB(void) { sim::cpu::fast::require_token("__DMB"); }
void __NOP(void) { sim::cpu::fast::require_token("__NOP"); }
void __WFI(void) { sim::cpu::wfi(); }
void __bkpt(void) {
    sim::cpu::require_token("BKPT");
    if (sim::cpu::debugger_attached()) sim::cpu::halt("a breakpoint");
    // Without a debugger a breakpoint escalates to a hard fault.
    sim::cpu::set_pending(3, true);
    // The preemption point lets the pending hard fault be taken before the call returns.
    sim::cpu::preemption_point();
}
void __get_core_registers(uint32_t registers[13]) {
    sim::cpu::require_token("register capture");
    // Fills exactly 13 words: r0 to r11, then lr.
    sim::cpu::get_registers(registers);
}
}
