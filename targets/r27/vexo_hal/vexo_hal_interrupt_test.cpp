// Exception priorities, the handlers installed at run time, the time spent in
// interrupts, the fault handlers and the interrupt names.
#include "vexo_hal/vexo_hal_interrupt.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "cmsis/core_model.h"
#include "core/log.h"
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "task.h"
#include "system_si91x.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// External interrupt line of the encoder. The core reports it as exception 65 (the line plus 16)
// in IPSR, and the name table calls exception 65 QEI.
constexpr uint32_t kQeiLine = 49;
// Appended after each log write so chunks() can split the capture back into those writes. The
// split is right only while the log text itself never contains this byte.
constexpr char kChunkEnd = '\x1f';

// In the child: every chunk of log output goes to the capture, each followed by kChunkEnd.
void capture_log_chunks() {
    (void)vexo_log_add_handler(VexoLogHandler{[](const uint8_t* data, size_t size, void*) {
                                            simtest::capture(data, size);
                                            simtest::capture(std::string_view(&kChunkEnd, 1));
                                        },
                                        nullptr});
}

// Splits the capture at each separator and drops any text after the last one, so "ab\x1fc\x1fd"
// gives {"ab", "c"}.
std::vector<std::string> chunks(const std::string& captured) {
    std::vector<std::string> out;
    std::string current;
    for (char c : captured) {
        if (c == kChunkEnd) {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

using simtest::collect_log;
using simtest::collected_log;

// ---- Set-up

TEST(InterruptInit, SetsTheSystemLevelsEnablesTheFaultsAndSaysSo) {
    EXPECT_SIM_OK(simtest::run([] {
        collect_log();
        // Read before init so the expected line can carry the tick that the log entry is stamped
        // with. The check assumes no tick passes in between.
        const TickType_t tick = xTaskGetTickCount();
        vexo_hal_interrupt_init();
        EXPECT_EQ(NVIC_GetPriority(SVCall_IRQn), 0u);
        EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
        // The usage, bus and memory-management enable bits of SHCSR. All three must be set, and
        // the other bits are ignored.
        const uint32_t faults = SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
        EXPECT_EQ(SCB->SHCSR & faults, faults);
        EXPECT_EQ(collected_log(),
                  std::to_string(tick) + " \x1b[0;32m[I][VexoHalInterrupt] \x1b[0mInit OK\r\n");
    }));
}

// ---- Handlers installed at run time

struct InstallCase {
    VexoHalInterruptId index;
    uint32_t line;
    VexoHalInterruptPriority priority;
    uint32_t level;
};

// Each row holds a slot, its external line, the priority asked for and the controller level
// expected, which is 10 minus the priority: Lowest (-3) gives 13 and KamiSama (6) gives 4.
const InstallCase install_cases[] = {
    {VexoHalInterruptIdTimer0, 2, VexoHalInterruptPriorityNormal, 10},
    {VexoHalInterruptIdTimer1, 3, VexoHalInterruptPriorityLowest, 13},
    {VexoHalInterruptIdTimer2, 4, VexoHalInterruptPriorityHighest, 7},
    {VexoHalInterruptIdTimer3, 5, VexoHalInterruptPriorityKamiSama, 4},
    {VexoHalInterruptIdQEI, kQeiLine, VexoHalInterruptPriorityLow, 11},
};

TEST(InstalledHandler, RunsWithItsContextOnItsLineAtTenMinusItsPriority) {
    EXPECT_SIM_OK(simtest::run([] {
        // Static so the context pointers outlive the loop iteration. The handlers are captureless
        // lambdas turned into plain function pointers, so their data can only come through the
        // context.
        static std::string contexts[VexoHalInterruptIdMax] = {"t0", "t1", "t2", "t3", "qei"};
        for (const InstallCase& c : install_cases) {
            SCOPED_TRACE(c.line);
            vexo_hal_interrupt_set_isr_ex(
                c.index, c.priority,
                [](void* context) {
                    // IPSR holds the active exception number, so each trace entry shows which line
                    // ran which context.
                    trace(*static_cast<std::string*>(context) + ":" + std::to_string(__get_IPSR()));
                },
                &contexts[c.index]);
            EXPECT_EQ(vexo_hal_interrupt_irqn[c.index], static_cast<IRQn_Type>(c.line));
            EXPECT_EQ(NVIC_GetPriority(static_cast<IRQn_Type>(c.line)), c.level);
            EXPECT_EQ(NVIC_GetEnableIRQ(static_cast<IRQn_Type>(c.line)), 1u);
            // The line is enabled, so the handler runs here, before the removal below; the final
            // trace has one run per row.
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(c.line));
            vexo_hal_interrupt_set_isr(c.index, nullptr, nullptr);
            EXPECT_EQ(NVIC_GetEnableIRQ(static_cast<IRQn_Type>(c.line)), 0u);
        }
        EXPECT_EQ(trace_joined(), "t0:18,t1:19,t2:20,t3:21,qei:65");
    }));
}

TEST(InstalledHandler, DefaultPriorityIsLevelTen) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) {}, nullptr);
        EXPECT_EQ(NVIC_GetPriority(static_cast<IRQn_Type>(kQeiLine)), 10u);
    }));
}

// The slot is not emptied between the two calls, so the second install meets the occupied-slot
// check.
TEST(InstalledHandler, SecondHandlerForTheEncoderLineStops) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) {}, nullptr);
                          vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) {}, nullptr);
                      }),
                      "vexo_check failed");
}

TEST(InstalledHandler, RemovingFirstLetsAnotherBeInstalled) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) { trace("first"); }, nullptr);
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, nullptr, nullptr);
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) { trace("second"); }, nullptr);
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kQeiLine));
        EXPECT_EQ(trace_joined(), "second");
    }));
}

// With interrupts masked by PRIMASK the request stays pending. Removal must clear it, or it would
// run once interrupts are unmasked.
TEST(InstalledHandler, RemovalDropsARequestThatIsPending) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) { trace("ran"); }, nullptr);
        __disable_irq();
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kQeiLine));
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, nullptr, nullptr);
        EXPECT_EQ(NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kQeiLine)), 0u);
        __enable_irq();
        EXPECT_EQ(trace_joined(), "");
    }));
}

// A request pended while the line was disabled must be cleared on install; otherwise enabling the
// line would run the new handler at once.
TEST(InstalledHandler, InstallingAPendingRequestOfThePastDoesNotRunIt) {
    EXPECT_SIM_OK(simtest::run([] {
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kQeiLine));  // line still disabled
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, [](void*) { trace("ran"); }, nullptr);
        EXPECT_EQ(trace_joined(), "");
    }));
}

TEST(InstalledHandler, IndexOrPriorityOutOfRangeStops) {
    struct Case {
        uint8_t index;
        int8_t priority;
    };
    // Index 5 equals VexoHalInterruptIdMax and 255 is the largest index. Priorities -4, 4, 5 and 7
    // lie outside the enum's values, which are -3 to 3 and 6.
    static const Case cases[] = {{5, 0}, {255, 0}, {0, -4}, {0, 4}, {0, 5}, {0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << int{c.index} << " priority " << int{c.priority});
        // Static because the captureless lambda given to simtest::run cannot read a local.
        static Case current;
        current = c;
        EXPECT_SIM_HALTED(simtest::run([] {
                              vexo_hal_interrupt_set_isr_ex(static_cast<VexoHalInterruptId>(current.index),
                                                            static_cast<VexoHalInterruptPriority>(current.priority),
                                                            [](void*) {}, nullptr);
                          }),
                          "vexo_check failed");
    }
}

// ---- Dispatch and time accounting

TEST(Dispatch, LineWithoutHandlerStops) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        NVIC_EnableIRQ(static_cast<IRQn_Type>(2));
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(2));
    });
    EXPECT_SIM_HALTED(outcome, "vexo_check failed");
    // rfind at position 0 checks that the capture starts with the crash report. Exception 18 is
    // named TIMER0.
    EXPECT_EQ(outcome.capture.rfind("\r\n\x1b[0;31m[CRASH][ISR TIMER0] vexo_check failed", 0), 0u) << outcome.capture;
}

TEST(Dispatch, HandlerCyclesAreAddedToTheInterruptTimeAlsoAcrossTheCounterWrap) {
    EXPECT_SIM_OK(simtest::run([] {
        static uint32_t entered;
        static uint32_t left;
        vexo_hal_interrupt_set_isr(
            VexoHalInterruptIdTimer0,
            [](void*) {
                // The handler measures its own cycles with the cycle counter, so they can be
                // compared with what the accounting adds.
                entered = DWT->CYCCNT;
                vexo_hal_cortex_delay_us(100);
                left = DWT->CYCCNT;
            },
            nullptr);
        // The second start lies 5000 cycles below the 32-bit wrap, so the wrap falls inside the
        // handler whenever the 100 µs delay spans more than 5000 cycles. Unsigned subtraction
        // still gives the length: entered 4294962295 and left 3000 give 8001.
        static const uint32_t counter_starts[] = {1000u, 0xFFFFFFFFu - 5000u};
        for (uint32_t counter_start : counter_starts) {
            SCOPED_TRACE(counter_start);
            // Starting just after a tick keeps the tick handler's own time out of the span between
            // before and after.
            vTaskDelay(1);  // the next tick is a whole period away
            DWT->CYCCNT = counter_start;
            const uint32_t before = vexo_hal_interrupt_get_time_in_isr_total();
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(2));
            // Pending an enabled line runs the handler before the next statement, so the
            // difference covers exactly this one entry.
            const uint32_t added = vexo_hal_interrupt_get_time_in_isr_total() - before;
            const uint32_t inside = left - entered;
            // 100 µs is 100 times the cycles per microsecond. The accounting may add up to 1000
            // cycles of entry and exit work on top of what the handler measured.
            EXPECT_GE(inside, 100u * (SystemCoreClock / 1000000u));
            EXPECT_GE(added, inside);
            EXPECT_LE(added, inside + 1000u);
        }
    }));
}

TEST(Dispatch, TickHandlerTimeIsCountedToo) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint32_t before = vexo_hal_interrupt_get_time_in_isr_total();
        vTaskDelay(10);
        // Ten ticks pass, so the tick handler runs and its cycles must raise the total.
        EXPECT_GT(vexo_hal_interrupt_get_time_in_isr_total() - before, 0u);
    }));
}

// ---- Faults

struct FaultCase {
    const char* what;
    uint32_t exception;
    uint32_t cfsr;
    uint32_t mmfar;
    uint32_t bfar;
    const char* name;
    const char* message;
};

// Memory-management status bits of CFSR: MMARVALID, MSTKERR and DACCVIOL.
constexpr uint32_t kMmarValid = 1u << 7;
constexpr uint32_t kMemStacking = 1u << 4;
constexpr uint32_t kDataAccessViolation = 1u << 1;

// The MemMgmt rows fix the message rule. A valid address below 0x00100000 is reported as a null
// dereference, and a valid address at or above it as an MPU fault. A stacking error counts only
// without a valid address; otherwise the bare name is used.
const FaultCase fault_cases[] = {
    {"non-maskable interrupt", 2, 0, 0, 0, "NMI", "NMIHandler"},
    {"hard fault", 3, 0, 0, 0, "HardFault", "HardFault"},
    {"valid address just below 1 MiB", 4, kMmarValid, 0x000FFFFFu, 0, "MemMgmt", "NULL pointer dereference"},
    {"valid address 0", 4, kMmarValid, 0, 0, "MemMgmt", "NULL pointer dereference"},
    {"valid address at 1 MiB", 4, kMmarValid, 0x00100000u, 0, "MemMgmt", "MPU fault, possibly stack overflow"},
    {"valid address wins over a stacking error", 4, kMmarValid | kMemStacking, 0x20000000u, 0, "MemMgmt",
     "MPU fault, possibly stack overflow"},
    {"stacking error without a valid address", 4, kMemStacking, 0x10u, 0, "MemMgmt",
     "MemManage fault, possibly stack overflow"},
    {"neither a valid address nor a stacking error", 4, kDataAccessViolation, 0x10u, 0, "MemMgmt", "MemManage"},
    {"bus fault", 5, 0, 0, 0, "BusFault", "BusFault"},
    {"usage fault", 6, 0, 0, 0, "UsageFault", "UsageFault"},
};

TEST(Faults, EachEndsInTheCrashReportWithItsMessage) {
    for (const FaultCase& c : fault_cases) {
        SCOPED_TRACE(c.what);
        static const FaultCase* current;
        current = &c;
        const simtest::Outcome outcome = simtest::run([] {
            simtest::capture_log();
            // The fault status is set before the exception is pended, since the handler reads it
            // to choose the message.
            sim::core::set_fault_status(current->cfsr, 0, current->mmfar, current->bfar);
            sim::cpu::set_pending(current->exception, true);
            // The barrier makes the pended exception be taken before the lambda returns.
            __ISB();
        });
        EXPECT_SIM_HALTED(outcome, c.message);
        const std::string report = std::string("\r\n\x1b[0;31m[CRASH][ISR ") + c.name + "] " + c.message + "\r\n";
        EXPECT_NE(outcome.capture.find(report), std::string::npos) << outcome.capture;
    }
}

struct ListingCase {
    const char* what;
    uint32_t exception;
    uint32_t cfsr;
    uint32_t bfar;
    std::vector<std::string> listing;
    const char* crash;
};

// Bus-fault status bits 8 to 13 of CFSR, plus BFARVALID at bit 15.
constexpr uint32_t kBusInstruction = 1u << 8;
constexpr uint32_t kBusPrecise = 1u << 9;
constexpr uint32_t kBusImprecise = 1u << 10;
constexpr uint32_t kBusUnstacking = 1u << 11;
constexpr uint32_t kBusStacking = 1u << 12;
constexpr uint32_t kBusLazyStacking = 1u << 13;
constexpr uint32_t kBfarValid = 1u << 15;
// Usage-fault bits 16 to 19 and 24 to 25 of CFSR.
constexpr uint32_t kUsageAll = (1u << 16) | (1u << 17) | (1u << 18) | (1u << 19) | (1u << 24) | (1u << 25);

const char kBusHeader[] = "\r\n\x1b[0;31mBus fault:\r\n";
const char kBusEnd[] = "\x1b[0m\r\n";
const char kUsageHeader[] = "\r\n\x1b[0;31mUsage fault\r\n";

// Listings go from the highest status bit down: bus bits from lazy stacking (bit 13) to
// instruction (bit 8), usage bits from division by zero (bit 25) to undefined instruction (bit
// 16). The address follows only with BFARVALID, in lower-case hex, and address 0 adds the
// null-dereference line. The usage listing always ends with the stack-overflow line, even when no
// bits are set.
const ListingCase listing_cases[] = {
    {"bus fault at address 0",
     5,
     kBusPrecise | kBfarValid,
     0,
     {kBusHeader, " - precise data access\r\n", " -- at 0x", "0", "\r\n", " -- NULL pointer dereference", kBusEnd},
     "BusFault"},
    {"bus fault with every status bit, at an address",
     5,
     kBusInstruction | kBusPrecise | kBusImprecise | kBusUnstacking | kBusStacking | kBusLazyStacking | kBfarValid,
     0x2000ABC0u,
     {kBusHeader, " - lazy stacking for exception entry\r\n", " - stacking for exception entry\r\n",
      " - unstacking for exception return\r\n", " - imprecise data access\r\n", " - precise data access\r\n",
      " - instruction\r\n", " -- at 0x", "2000abc0", "\r\n", kBusEnd},
     "BusFault"},
    {"imprecise bus fault: the address is not valid",
     5,
     kBusImprecise,
     0x1234u,
     {kBusHeader, " - imprecise data access\r\n", kBusEnd},
     "BusFault"},
    {"usage fault with every status bit",
     6,
     kUsageAll,
     0,
     {kUsageHeader, " - division by zero\r\n", " - unaligned access\r\n", " - no coprocessor\r\n",
      " - invalid PC\r\n", " - invalid state\r\n", " - undefined instruction\r\n", "possible stack overflow\r\n",
      "\x1b[0m"},
     "UsageFault"},
    {"usage fault without status bits",
     6,
     0,
     0,
     {kUsageHeader, "possible stack overflow\r\n", "\x1b[0m"},
     "UsageFault"},
};

TEST(Faults, BusAndUsageFaultsWriteTheirListingBeforeTheReport) {
    for (const ListingCase& c : listing_cases) {
        SCOPED_TRACE(c.what);
        static const ListingCase* current;
        current = &c;
        const simtest::Outcome outcome = simtest::run([] {
            // Each log write becomes its own chunk, so the listing is checked write by write.
            capture_log_chunks();
            sim::core::set_fault_status(current->cfsr, 0, 0, current->bfar);
            sim::cpu::set_pending(current->exception, true);
            __ISB();
        });
        EXPECT_SIM_HALTED(outcome, c.crash);
        const std::vector<std::string> written = chunks(outcome.capture);
        // Strictly greater, so the chunk after the listing exists to be read below.
        ASSERT_GT(written.size(), c.listing.size());
        EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + c.listing.size()), c.listing);
        // The crash report's opening write must come right after the listing.
        EXPECT_EQ(written[c.listing.size()], "\r\n\x1b[0;31m[CRASH]");
    }
}

// ---- Names

TEST(InterruptNames, ByExceptionNumberAtTheTableBoundaries) {
    struct Case {
        uint8_t number;
        const char* name;
    };
    static const Case cases[] = {
        {0, nullptr},          {1, nullptr},          {2, "NMI"},           {6, "UsageFault"},
        {7, nullptr},          {10, nullptr},         {11, "SVC"},          {13, nullptr},
        {15, "SysTick"},       {16, nullptr},         {17, nullptr},        {18, "TIMER0"},
        {65, "QEI"},           {68, "EGPIO_PIN_0"},   {75, "EGPIO_PIN_7"},  {85, "PLL_CLOCK"},
        {89, nullptr},         {90, "TASS_P2P"},      {91, nullptr},        {255, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.number});
        const char* name = vexo_hal_interrupt_get_name(c.number);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            EXPECT_STREQ(name, c.name);
        }
    }
}

}  // namespace
