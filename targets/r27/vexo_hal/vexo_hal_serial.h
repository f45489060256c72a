// The serial driver: the chip's three UARTs with polled byte transmit and receive,
// block transfers by the micro-DMA controller with completion callbacks from interrupt
// context, baud rate, RTS/CTS flow control, FIFO reset and the level of a UART's pin.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core_cm4.h"
#include "vexo_hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VexoHalSerialIdUsart0 = 0,
    VexoHalSerialIdUart1 = 1,
    VexoHalSerialIdUlpuart = 2,
    VexoHalSerialIdMax = 3,
} VexoHalSerialId;

// A UART's handle; the serial control owns the three of them.
typedef struct {
    VexoHalSerialId id;
    bool in_use;
} VexoHalSerialHandle;

typedef enum : uint8_t {
    VexoHalSerialPinTx = 0,
    VexoHalSerialPinRx = 1,
    VexoHalSerialPinRts = 2,
    VexoHalSerialPinCts = 3,
    VexoHalSerialPinMax = 4,
} VexoHalSerialPin;

// A bit set.
typedef enum : uint8_t {
    VexoHalSerialDirectionNone = 0,
    VexoHalSerialDirectionTx = 1,
    VexoHalSerialDirectionRx = 2,
    VexoHalSerialDirectionTxRx = 3,
} VexoHalSerialDirection;

typedef enum : uint8_t {
    VexoHalSerialHwFlowControlNone = 0,
    VexoHalSerialHwFlowControlRtsCts = 1,
} VexoHalSerialHwFlowControl;

// A bit set.
typedef enum : uint8_t {
    VexoHalSerialRxEventData = 1,
    VexoHalSerialRxEventIdle = 2,
    VexoHalSerialRxEventBreak = 4,
    VexoHalSerialRxEventFrameError = 8,
    VexoHalSerialRxEventNoiseError = 16,
    VexoHalSerialRxEventOverrunError = 32,
} VexoHalSerialRxEvent;

typedef enum : uint8_t {
    VexoHalSerialTxEventComplete = 1,
} VexoHalSerialTxEvent;

// Both run in interrupt context (the DMA completion, level 10).
typedef void (*VexoHalSerialRxCallback)(VexoHalSerialHandle* handle, VexoHalSerialRxEvent event, void* context);
typedef void (*VexoHalSerialTxCallback)(VexoHalSerialHandle* handle, VexoHalSerialTxEvent event, void* context);

#define VEXO_HAL_SERIAL_DMA_CHANNEL_NONE 0xFFFFu

// One row per UART: its register block, its pins in VexoHalSerialPin order (null where
// it has none), its DMA channels and its interrupt line (left disabled).
typedef struct {
    uint32_t periph;
    const GpioPin* gpio[VexoHalSerialPinMax];
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    IRQn_Type irqn;
} VexoHalSerialResources;

extern const VexoHalSerialResources vexo_hal_serial_resources[VexoHalSerialIdMax];

// One slot per UART: the handle that switched it on (null while it is off) and its
// callbacks.
typedef struct {
    VexoHalSerialHandle* handle;
    VexoHalSerialRxCallback rx_callback;
    VexoHalSerialTxCallback tx_callback;
    void* rx_callback_context;
    void* tx_callback_context;
} VexoHalSerial;

extern VexoHalSerial vexo_hal_serial[VexoHalSerialIdMax];

// The largest DMA transfer: the descriptor's 10-bit count.
#define VEXO_HAL_SERIAL_DMA_SIZE_MAX 1024u

// Switches the UART on at `baud`, 8N1, FIFOs in DMA mode, flow control off. The UART
// must be off.
void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud);
// Switches the UART off: FIFOs, clocks, slot.
void vexo_hal_serial_deinit(VexoHalSerialHandle* handle);
void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud_rate);
void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl flow_control);
void vexo_hal_serial_set_tx_callback(VexoHalSerialHandle* handle, VexoHalSerialTxCallback callback, void* context);
void vexo_hal_serial_set_rx_callback(VexoHalSerialHandle* handle, VexoHalSerialRxCallback callback, void* context);
// Polled transmit within `timeout` ms (VexoWaitForever: no limit); the bytes written to
// the transmit FIFO.
size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);
// True once the transmit FIFO is empty, false when `timeout` ms ran out.
[[nodiscard]] bool vexo_hal_serial_tx_wait_complete(VexoHalSerialHandle* handle, uint32_t timeout);
// The receive FIFO holds a byte.
bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle);
// The next received byte; call only when one is available.
uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle);
// Resets the transmit and/or receive FIFO and waits until it reports empty.
void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection dir);
// The level of a pin of the UART, read as a pin input.
bool vexo_hal_serial_get_pin_state(VexoHalSerialHandle* handle, VexoHalSerialPin pin);
// Acknowledges a pending DMA handshake and registers the UART's completion callbacks.
void vexo_hal_serial_dma_init(VexoHalSerialHandle* handle);
// Starts a DMA transmission of 1 to 1024 bytes; completion calls the transmit callback
// with VexoHalSerialTxEventComplete.
void vexo_hal_serial_dma_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size);
// Starts a DMA reception of exactly 1 to 1024 bytes; completion calls the receive
// callback with VexoHalSerialRxEventData.
void vexo_hal_serial_dma_rx_start(VexoHalSerialHandle* handle, uint8_t* buffer, size_t buffer_size);

#ifdef __cplusplus
}
#endif
