/*
 * Drives three UARTs (USART0, UART1 and the ULP UART) through one register layout at different
 * base addresses. A handle's id picks the base from a constant resource table, and per-id state
 * lives in vexo_hal_serial. Init claims the id, ungates and selects its clocks, and routes its
 * pads. It then sets the baud divisor, turns the FIFOs on in DMA mode 1, switches flow control off
 * and empties both FIFOs; deinit gates the clocks again and frees the id. Bytes move either by
 * polling with tx, rx_available and rx, or by DMA, where dma_init binds both DMA channels to
 * functions that forward completion to the callbacks stored for the id.
 */
#include "vexo_hal/vexo_hal_serial.h"

#include <stddef.h>

#include "core/address.h"
#include "core/base.h"
#include "core/check.h"
#include "core/kernel.h"
#include "mmio.h"
#include "system_si91x.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_cortex.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_resources.h"

namespace {

// UART registers, offsets in each UART's block.
constexpr uint32_t UART_RBR_THR_DLL = 0x00u;
constexpr uint32_t UART_DLH = 0x04u;
constexpr uint32_t UART_FCR_IIR = 0x08u;
constexpr uint32_t UART_LCR = 0x0Cu;
constexpr uint32_t UART_MCR = 0x10u;
constexpr uint32_t UART_USR = 0x7Cu;
constexpr uint32_t UART_SRR = 0x88u;
constexpr uint32_t UART_SFE = 0x98u;
constexpr uint32_t UART_DMASA = 0xA8u;
constexpr uint32_t UART_DLF = 0xC0u;

// FIFO control: FIFOs on, DMA mode 1, both trigger levels 0.
constexpr uint32_t UART_FCR_FIFO_DMA_MODE_1 = 0x09u;
// Interrupt identification: both bits report the FIFOs enabled.
constexpr uint32_t UART_IIR_FIFOS_ENABLED = 0xC0u;
// Line control.
constexpr uint32_t UART_LCR_DIVISOR_LATCH = 0x80u;
// Line control 0x03 selects 8 data bits, no parity and 1 stop bit, with the divisor latch bit
// clear.
constexpr uint32_t UART_LCR_8N1 = 0x03u;
// Modem control: RTS asserted and automatic flow control.
constexpr uint32_t UART_MCR_RTS_AUTO_FLOW = 0x22u;
// Status.
constexpr uint32_t UART_USR_TFNF = 1u << 1;  // transmit FIFO not full
constexpr uint32_t UART_USR_TFE = 1u << 2;   // transmit FIFO empty
constexpr uint32_t UART_USR_RFNE = 1u << 3;  // receive FIFO not empty
// Software reset.
constexpr uint32_t UART_SRR_RFR = 1u << 1;  // receive FIFO reset
constexpr uint32_t UART_SRR_XFR = 1u << 2;  // transmit FIFO reset
constexpr uint32_t UART_DMASA_ACK = 1u;

// Divisor d in sixty-fourths: divisor low = bits 6 to 13, high = from bit 14, fraction
// = bits 0 to 5.
constexpr uint32_t kDivisorLowShift = 6u;
// Example: divisor 6250 gives low (6250 >> 6) & 0xFF = 97, high 6250 >> 14 = 0 and fraction 6250 &
// 0x3F = 42, that is 97 + 42/64.
constexpr uint32_t kDivisorHighShift = 14u;
constexpr uint32_t kByteMask = 0xFFu;
constexpr uint32_t kFractionMask = 0x3Fu;

// Clock selection of the UARTs.
constexpr uint32_t CLK_CONFIG_REG2 = 0x4600001Cu;
// The USART1 fields of CLK_CONFIG_REG2 serve USART0 and the USART2 fields serve UART1, each with a
// source select and a divide factor.
constexpr uint32_t USART1_SCLK_SEL_MSK = 0x7u << 0;
constexpr uint32_t USART1_SCLK_DIV_FAC_MSK = 0xFu << 3;
constexpr uint32_t USART2_SCLK_SEL_POS = 7u;
constexpr uint32_t USART2_SCLK_SEL_MSK = 0x7u << USART2_SCLK_SEL_POS;
constexpr uint32_t USART2_SCLK_DIV_FAC_MSK = 0xFu << 10;
constexpr uint32_t CLK_CONFIG_REG4 = 0x46000024u;
constexpr uint32_t ULPSS_CLK_DIV_FAC_MSK = 0x3Fu << 25;
constexpr uint32_t PLL_STAT_REG = 0x46000058u;
// Bits in PLL_STAT_REG that report each USART clock switch as done.
constexpr uint32_t USART1_SCLK_SWITCHED = 1u << 10;
constexpr uint32_t USART2_SCLK_SWITCHED = 1u << 11;
constexpr uint32_t ULP_UART_CLK_GEN_REG = 0x24041420u;
constexpr uint32_t ULP_UART_CLK_SEL_POS = 1u;
constexpr uint32_t ULP_UART_CLK_SEL_MSK = 0xFu << ULP_UART_CLK_SEL_POS;
constexpr uint32_t kUsartSclkSelect = 1u;
constexpr uint32_t kUlpUartClockSelect = 6u;

constexpr uint32_t kMicrosecondsPerMs = 1000u;

// Every UART shares one register layout, so a register's address is the UART's base plus one of
// the offsets above.
uint32_t uart_reg(const VexoHalSerialResources& resources, uint32_t offset) { return resources.periph + offset; }

// The resources of a handle's UART; every call takes a valid handle.
const VexoHalSerialResources& resources_of(const VexoHalSerialHandle* handle) {
    vexo_check(handle != NULL);
    vexo_check(handle->id < VexoHalSerialIdMax);
    return vexo_hal_serial_resources[handle->id];
}

// Makes the same checks as resources_of, but an out-of-range id ends in vexo_crash with a message
// rather than a failed vexo_check.
void check_serial_id(const VexoHalSerialHandle* handle) {
    vexo_check(handle != NULL);
    if (handle->id >= VexoHalSerialIdMax) vexo_crash("Invalid serial id");
}

// A cycle-counter timer of `timeout` ms; its microseconds must fit the counter's range.
VexoHalCortexTimer timer_of_ms(uint32_t timeout) {
    // Keeps timeout * 1000 within 32 bits, so anything up to UINT32_MAX / 1000 ms passes; for
    // example, 10 ms becomes a 10000 µs timer.
    vexo_check(timeout <= UINT32_MAX / kMicrosecondsPerMs);
    return vexo_hal_cortex_timer_get(timeout * kMicrosecondsPerMs);
}

uint32_t status(const VexoHalSerialResources& resources) { return mmio_read32(uart_reg(resources, UART_USR)); }

// Spins with no limit until the given clock switch bit is set.
void wait_clock_switched(uint32_t switched) {
    while ((mmio_read32(PLL_STAT_REG) & switched) == 0) {
    }
}

void usart0_setup(void) {
    vexo_hal_bus_enable(VexoHalBusUSART1_PCLK);
    vexo_hal_bus_enable(VexoHalBusUSART1_SCLK);
    // Selects source 1 for USART0's clock and waits for the switch to report done. Only then does
    // it clear the divide factor, so the clock runs undivided.
    mmio_write32(CLK_CONFIG_REG2, (mmio_read32(CLK_CONFIG_REG2) & ~USART1_SCLK_SEL_MSK) | kUsartSclkSelect);
    wait_clock_switched(USART1_SCLK_SWITCHED);
    mmio_write32(CLK_CONFIG_REG2, mmio_read32(CLK_CONFIG_REG2) & ~USART1_SCLK_DIV_FAC_MSK);
    // The rx pad is pulled up, so an idle line reads high.
    vexo_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUsart0Rx);
    vexo_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUsart0Tx);
}

void uart1_setup(void) {
    vexo_hal_bus_enable(VexoHalBusUSART2_PCLK);
    vexo_hal_bus_enable(VexoHalBusUSART2_SCLK);
    mmio_write32(CLK_CONFIG_REG2, (mmio_read32(CLK_CONFIG_REG2) & ~USART2_SCLK_SEL_MSK) |
                                      (kUsartSclkSelect << USART2_SCLK_SEL_POS));
    wait_clock_switched(USART2_SCLK_SWITCHED);
    mmio_write32(CLK_CONFIG_REG2, mmio_read32(CLK_CONFIG_REG2) & ~USART2_SCLK_DIV_FAC_MSK);
    // UART1's pads are ULP pads handed to the SoC; the HP pads 72 and 75 then carry UART1's rx and
    // tx functions inside the chip.
    vexo_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnSocOnUlpPad);
    vexo_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnSocOnUlpPad);
    vexo_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnUart1Rx);
    vexo_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUart1Tx);
}

void ulpuart_setup(void) {
    vexo_hal_bus_enable(VexoHalBusUlpPCLK_UART);
    vexo_hal_bus_enable(VexoHalBusUlpSCLK_UART);
    vexo_hal_bus_enable(VexoHalBusULPSS_CLK);
    // The ULP UART clock takes source 6, with no switch status to wait for, and the ULPSS clock
    // divider is cleared.
    mmio_write32(ULP_UART_CLK_GEN_REG, (mmio_read32(ULP_UART_CLK_GEN_REG) & ~ULP_UART_CLK_SEL_MSK) |
                                           (kUlpUartClockSelect << ULP_UART_CLK_SEL_POS));
    mmio_write32(CLK_CONFIG_REG4, mmio_read32(CLK_CONFIG_REG4) & ~ULPSS_CLK_DIV_FAC_MSK);
    vexo_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUlpOnSocPad);
    vexo_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUlpOnSocPad);
    // HP pads 8 and 9 take the ULP function, and ULP pins 2 and 3 get the ULP UART's rx and tx
    // through enable_ulp_on_hp.
    vexo_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFnUlpUartRx);
    vexo_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFnUlpUartTx);
}

// Turns a table entry into a DMA channel, stopping on any value not below VexoHalDmaChannelMax.
// The ULP UART's entries are VEXO_HAL_SERIAL_DMA_CHANNEL_NONE.
VexoHalDmaChannel dma_channel(uint16_t channel) {
    vexo_check(channel < VexoHalDmaChannelMax);
    return static_cast<VexoHalDmaChannel>(channel);
}

// A DMA transfer takes 1 to VEXO_HAL_SERIAL_DMA_SIZE_MAX bytes; a size of 0 stops.
void check_dma_size(size_t buffer_size) {
    vexo_check(buffer_size >= 1u && buffer_size <= VEXO_HAL_SERIAL_DMA_SIZE_MAX);
}

// Completion of a transmission or a reception; the context is the UART's handle.
void vexo_hal_serial_dma_tx_complete(void* context) {
    // Runs as the DMA channel's callback. The handle given in dma_init leads to the id's stored tx
    // callback and context; with no callback set, the completion is dropped.
    VexoHalSerialHandle* handle = static_cast<VexoHalSerialHandle*>(context);
    const VexoHalSerial& serial = vexo_hal_serial[handle->id];
    if (serial.tx_callback != NULL) serial.tx_callback(handle, VexoHalSerialTxEventComplete, serial.tx_callback_context);
}

// Same as the transmit side, but for reception, reporting VexoHalSerialRxEventData.
void vexo_hal_serial_dma_rx_complete(void* context) {
    VexoHalSerialHandle* handle = static_cast<VexoHalSerialHandle*>(context);
    const VexoHalSerial& serial = vexo_hal_serial[handle->id];
    if (serial.rx_callback != NULL) serial.rx_callback(handle, VexoHalSerialRxEventData, serial.rx_callback_context);
}

}  // namespace

extern "C" {

// Indexed by handle id. Each entry holds the base address, the pins in VexoHalSerialPin order (RTS
// and CTS only on USART0), the transmit and receive DMA channels, and one last number per UART.
// Only USART0 and UART1 have DMA channels.
const VexoHalSerialResources vexo_hal_serial_resources[VexoHalSerialIdMax] = {
    {0x44000000u,
     {&gpio_usart0_tx, &gpio_usart0_rx, &gpio_usart0_rts, &gpio_usart0_cts},
     VexoHalDmaChannelSrcUsart0,
     VexoHalDmaChannelDstUsart0,
     38},
    {0x45020000u, {&gpio_uart1_tx, &gpio_uart1_rx, NULL, NULL}, VexoHalDmaChannelSrcUart1, VexoHalDmaChannelDstUart1,
     39},
    {0x24041800u,
     {&gpio_ulp_uart_tx, &gpio_ulp_uart_rx, NULL, NULL},
     VEXO_HAL_SERIAL_DMA_CHANNEL_NONE,
     VEXO_HAL_SERIAL_DMA_CHANNEL_NONE,
     12},
};

// Per-id state: the handle that owns the UART, plus both callbacks with their contexts. It starts
// zeroed, so no id is claimed and no callback is set.
VexoHalSerial vexo_hal_serial[VexoHalSerialIdMax] = {};

void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud) {
    check_serial_id(handle);
    VexoHalSerial& serial = vexo_hal_serial[handle->id];
    // An id can be initialised only once; deinit clears the owner so it can be initialised again.
    vexo_check(serial.handle == NULL);
    serial.handle = handle;

    // Each id ungates its own clocks and routes its own pads before any register of the UART is
    // touched.
    switch (handle->id) {
        case VexoHalSerialIdUsart0: usart0_setup(); break;
        case VexoHalSerialIdUart1: uart1_setup(); break;
        case VexoHalSerialIdUlpuart: ulpuart_setup(); break;
        default: vexo_crash("Invalid serial id");
    }

    const VexoHalSerialResources& resources = vexo_hal_serial_resources[handle->id];
    // The baud rate is set only after the clocks are on, because it writes the UART's divisor
    // registers.
    vexo_hal_serial_set_baud_rate(handle, baud);
    // Offset 8 is FCR on write and IIR on read. This write turns the FIFOs on in DMA mode 1, and
    // the loop spins, with no limit, until IIR's two top bits report them enabled.
    mmio_write32(uart_reg(resources, UART_FCR_IIR), UART_FCR_FIFO_DMA_MODE_1);
    while ((mmio_read32(uart_reg(resources, UART_FCR_IIR)) & UART_IIR_FIFOS_ENABLED) != UART_IIR_FIFOS_ENABLED) {
    }
    // Flow control starts off, which for USART0 leaves its RTS and CTS pads as plain inputs; both
    // FIFOs then start empty.
    vexo_hal_serial_set_hw_flow_control(handle, VexoHalSerialHwFlowControlNone);
    vexo_hal_serial_clear(handle, VexoHalSerialDirectionTxRx);
}

void vexo_hal_serial_deinit(VexoHalSerialHandle* handle) {
    check_serial_id(handle);
    const VexoHalSerialResources& resources = vexo_hal_serial_resources[handle->id];
    // Writes 0 to the SFE register before the UART's clocks are gated.
    mmio_write32(uart_reg(resources, UART_SFE), 0u);
    switch (handle->id) {
        case VexoHalSerialIdUsart0:
            vexo_hal_bus_disable(VexoHalBusUSART1_PCLK);
            vexo_hal_bus_disable(VexoHalBusUSART1_SCLK);
            break;
        case VexoHalSerialIdUart1:
            vexo_hal_bus_disable(VexoHalBusUSART2_PCLK);
            vexo_hal_bus_disable(VexoHalBusUSART2_SCLK);
            break;
        case VexoHalSerialIdUlpuart:
            vexo_hal_bus_disable(VexoHalBusULPSS_CLK);
            vexo_hal_bus_disable(VexoHalBusUlpSCLK_UART);
            vexo_hal_bus_disable(VexoHalBusUlpPCLK_UART);
            break;
        default: vexo_crash("Invalid serial id");
    }
    // Freeing the id lets init claim it again. The stored callbacks stay as they were.
    vexo_hal_serial[handle->id].handle = NULL;
}

void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud_rate) {
    const VexoHalSerialResources& resources = resources_of(handle);
    vexo_check(baud_rate != 0u);
    // 4 * clock / baud is clock / (16 * baud) expressed in sixty-fourths. At 180 MHz and 115200
    // baud, 720000000 / 115200 = 6250, giving DLL 97, DLH 0 and DLF 42, a divisor of 97.66. The
    // product 4 * SystemCoreClock fits 32 bits only for clocks below 1073741824 Hz.
    const uint32_t divisor = (4u * SystemCoreClock) / baud_rate;
    // Setting the divisor latch makes offsets 0 and 4 address the divisor instead of data. Writing
    // 8N1 afterwards clears the latch and sets the frame, so the line format is rewritten on every
    // baud change.
    mmio_write32(uart_reg(resources, UART_LCR), UART_LCR_DIVISOR_LATCH);
    mmio_write32(uart_reg(resources, UART_RBR_THR_DLL), (divisor >> kDivisorLowShift) & kByteMask);
    mmio_write32(uart_reg(resources, UART_DLH), divisor >> kDivisorHighShift);
    mmio_write32(uart_reg(resources, UART_DLF), divisor & kFractionMask);
    mmio_write32(uart_reg(resources, UART_LCR), UART_LCR_8N1);
}

void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl flow_control) {
    vexo_check(handle != NULL);
    // An out-of-range id crashes here with the fatal code, instead of the message check_serial_id
    // uses.
    if (handle->id >= VexoHalSerialIdMax) vexo_crash(VEXO_CRASH_CODE_FATAL);
    vexo_check(flow_control <= VexoHalSerialHwFlowControlRtsCts);
    const VexoHalSerialResources& resources = vexo_hal_serial_resources[handle->id];
    // Any value other than RtsCts means no flow control.
    const bool rts_cts = flow_control == VexoHalSerialHwFlowControlRtsCts;
    mmio_write32(uart_reg(resources, UART_MCR), rts_cts ? UART_MCR_RTS_AUTO_FLOW : 0u);
    switch (handle->id) {
        case VexoHalSerialIdUsart0:
            if (rts_cts) {
                vexo_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUsart0Cts);
                vexo_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                      GpioAltFnUsart0Rts);
            } else {
                // With flow control off, both the RTS and CTS pads go back to plain inputs, so RTS
                // is no longer driven.
                vexo_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
                vexo_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
            }
            break;
        case VexoHalSerialIdUart1:
        // UART1 and the ULP UART have no flow control pads, so only the MCR write applies to them.
        case VexoHalSerialIdUlpuart: break;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
}

// resources_of is called only for its handle checks. The callback and context are stored per id,
// not per handle, and replace any earlier ones; only DMA completion calls them.
void vexo_hal_serial_set_tx_callback(VexoHalSerialHandle* handle, VexoHalSerialTxCallback callback, void* context) {
    resources_of(handle);
    vexo_hal_serial[handle->id].tx_callback = callback;
    vexo_hal_serial[handle->id].tx_callback_context = context;
}

void vexo_hal_serial_set_rx_callback(VexoHalSerialHandle* handle, VexoHalSerialRxCallback callback, void* context) {
    resources_of(handle);
    vexo_hal_serial[handle->id].rx_callback = callback;
    vexo_hal_serial[handle->id].rx_callback_context = context;
}

// Polled transmit: for each byte it checks the time limit, spins until the transmit FIFO has room,
// then writes the byte. It returns how many bytes went into the FIFO: fewer than buffer_size when
// the limit runs out, and 0 for a buffer_size of 0.
size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
    const VexoHalSerialResources& resources = resources_of(handle);
    vexo_check(buffer != NULL);
    // Without a limit the timer is never consulted.
    const bool forever = timeout == VexoWaitForever;
    const VexoHalCortexTimer timer = forever ? vexo_hal_cortex_timer_get(1u) : timer_of_ms(timeout);
    size_t written = 0;
    while (written < buffer_size) {
        if (!forever && vexo_hal_cortex_timer_is_expired(timer)) break;
        while ((status(resources) & UART_USR_TFNF) == 0) {
            // Expiry while waiting for room returns at once, with the count of bytes written so
            // far.
            if (!forever && vexo_hal_cortex_timer_is_expired(timer)) return written;
        }
        mmio_write32(uart_reg(resources, UART_RBR_THR_DLL), buffer[written]);
        ++written;
    }
    return written;
}

// Returns true once the transmit FIFO reports empty. Expiry is checked before the status, so once
// time runs out this returns false even if the FIFO has just emptied.
bool vexo_hal_serial_tx_wait_complete(VexoHalSerialHandle* handle, uint32_t timeout) {
    const VexoHalSerialResources& resources = resources_of(handle);
    const VexoHalCortexTimer timer = timer_of_ms(timeout);
    for (;;) {
        if (vexo_hal_cortex_timer_is_expired(timer)) return false;
        if ((status(resources) & UART_USR_TFE) != 0) return true;
    }
}

bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle) {
    return (status(resources_of(handle)) & UART_USR_RFNE) != 0;
}

// Reads the data register and keeps the low 8 bits; call it after rx_available reports data.
uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle) {
    return static_cast<uint8_t>(mmio_read32(uart_reg(resources_of(handle), UART_RBR_THR_DLL)) & kByteMask);
}

// dir is a bit set. The Tx bit resets the transmit FIFO and waits for it to report empty, the Rx
// bit resets the receive FIFO and waits until it reports no data, and TxRx does both. Neither wait
// has a limit.
void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection dir) {
    const VexoHalSerialResources& resources = resources_of(handle);
    vexo_check(dir <= VexoHalSerialDirectionTxRx);
    if ((dir & VexoHalSerialDirectionTx) != 0) {
        mmio_write32(uart_reg(resources, UART_SRR), UART_SRR_XFR);
        while ((status(resources) & UART_USR_TFE) == 0) {
        }
    }
    if ((dir & VexoHalSerialDirectionRx) != 0) {
        mmio_write32(uart_reg(resources, UART_SRR), UART_SRR_RFR);
        while ((status(resources) & UART_USR_RFNE) != 0) {
        }
    }
}

// Reads the pad at index pin of the UART's pin list; UART1 and the ULP UART hold NULL for RTS and
// CTS.
bool vexo_hal_serial_get_pin_state(VexoHalSerialHandle* handle, VexoHalSerialPin pin) {
    const VexoHalSerialResources& resources = resources_of(handle);
    vexo_check(pin < VexoHalSerialPinMax);
    return vexo_hal_gpio_read(resources.gpio[pin]);
}

void vexo_hal_serial_dma_init(VexoHalSerialHandle* handle) {
    const VexoHalSerialResources& resources = resources_of(handle);
    // Both channels are checked before the critical section, so a UART without DMA channels stops
    // here.
    const VexoHalDmaChannel tx_channel = dma_channel(resources.dma_tx_channel);
    const VexoHalDmaChannel rx_channel = dma_channel(resources.dma_rx_channel);
    // The DMASA acknowledge and both callbacks are set as one step between VEXO_CRITICAL_ENTER and
    // VEXO_CRITICAL_EXIT.
    VEXO_CRITICAL_ENTER();
    mmio_write32(uart_reg(resources, UART_DMASA), UART_DMASA_ACK);
    vexo_hal_dma_set_callback(tx_channel, vexo_hal_serial_dma_tx_complete, handle);
    vexo_hal_dma_set_callback(rx_channel, vexo_hal_serial_dma_rx_complete, handle);
    VEXO_CRITICAL_EXIT();
}

// Sets up a byte transfer from buffer into the data register: the source steps by one byte and the
// destination stays fixed. Completion reaches the tx callback only through the function bound in
// dma_init, so dma_init must be called first.
void vexo_hal_serial_dma_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size) {
    const VexoHalSerialResources& resources = resources_of(handle);
    vexo_check(buffer != NULL);
    check_dma_size(buffer_size);
    VexoHalDmaTransfer transfer = {};
    transfer.src_address = vexo_address_to_u32(buffer);
    transfer.dst_address = uart_reg(resources, UART_RBR_THR_DLL);
    transfer.count = static_cast<uint32_t>(buffer_size);
    transfer.type = VexoHalDmaTransferTypeSimple;
    transfer.src_width = VexoHalDmaDataWidth8;
    transfer.dst_width = VexoHalDmaDataWidth8;
    transfer.src_increment = VexoHalDmaAddressIncrement8;
    transfer.dst_increment = VexoHalDmaAddressIncrementNone;
    vexo_hal_dma_init_channel(dma_channel(resources.dma_tx_channel), &transfer);
}

// The mirror of dma_tx: the source stays on the data register and the destination steps through
// buffer. Completion reaches the rx callback as VexoHalSerialRxEventData.
void vexo_hal_serial_dma_rx_start(VexoHalSerialHandle* handle, uint8_t* buffer, size_t buffer_size) {
    const VexoHalSerialResources& resources = resources_of(handle);
    vexo_check(buffer != NULL);
    check_dma_size(buffer_size);
    VexoHalDmaTransfer transfer = {};
    transfer.src_address = uart_reg(resources, UART_RBR_THR_DLL);
    transfer.dst_address = vexo_address_to_u32(buffer);
    transfer.count = static_cast<uint32_t>(buffer_size);
    transfer.type = VexoHalDmaTransferTypeSimple;
    transfer.src_width = VexoHalDmaDataWidth8;
    transfer.dst_width = VexoHalDmaDataWidth8;
    transfer.src_increment = VexoHalDmaAddressIncrementNone;
    transfer.dst_increment = VexoHalDmaAddressIncrement8;
    vexo_hal_dma_init_channel(dma_channel(resources.dma_rx_channel), &transfer);
}

}  // extern "C"
