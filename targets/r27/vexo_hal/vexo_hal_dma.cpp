/*
 * Drives the micro-DMA controller with one basic transfer per channel. vexo_hal_dma_init_early
 * enables the controller's bus clock and then runs vexo_hal_dma_udma_init, which clears the
 * descriptor table, hands its address to the controller and enables the completion interrupt; this
 * must happen before any channel is programmed. Callers register a per-channel callback with
 * vexo_hal_dma_set_callback, then vexo_hal_dma_init_channel fills that channel's primary
 * descriptor and starts it. IRQ033_Handler reads the done bits and calls each finished channel's
 * callback, so the callback and descriptor tables are shared between thread code and that
 * interrupt.
 */
#include "vexo_hal/vexo_hal_dma.h"

#include <stddef.h>
#include <string.h>

#include "core/address.h"
#include "core/check.h"
#include "core_cm4.h"
#include "mmio.h"
#include "ram_code.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

// The micro-DMA controller.
constexpr uint32_t UDMA0_BASE = 0x44030000u;
constexpr uint32_t UDMA_CFG = UDMA0_BASE + 0x004u;            // bit 0 master enable
constexpr uint32_t UDMA_CTRL_BASE_PTR = UDMA0_BASE + 0x008u;  // descriptor table
constexpr uint32_t UDMA_CHNL_ENABLE_SET = UDMA0_BASE + 0x028u;
constexpr uint32_t UDMA_CHNL_ENABLE_CLR = UDMA0_BASE + 0x02Cu;
constexpr uint32_t UDMA_CHNL_PRI_ALT_CLR = UDMA0_BASE + 0x034u;
constexpr uint32_t UDMA_CONFIG_CTRL = UDMA0_BASE + 0x050u;
constexpr uint32_t UDMA_SKIP_DESC_FETCH = UDMA0_BASE + 0x054u;
constexpr uint32_t UDMA_DONE_STATUS = UDMA0_BASE + 0x058u;  // write 1 to clear
constexpr uint32_t UDMA_MASTER_ENABLE = 1u << 0;
constexpr uint32_t UDMA_CONFIG_CTRL_VALUE = 1u;

constexpr uint32_t DMA_MISC_REG = 0x46008058u;  // bit 0 set before each transfer starts
constexpr uint32_t DMA_PERIPHERAL_REQUEST_REG = 0x4611000Cu;

// The completion interrupt and the two DMA lines that must never fire.
constexpr IRQn_Type UDMA0_IRQn = 33;
constexpr uint32_t kUdma0Level = 10;

constexpr uint32_t kTransferCountMax = 1024u;

}  // namespace

extern "C" {

VexoHalDmaChannelData vexo_hal_dma_channel[VexoHalDmaChannelMax] = {};

__attribute__((aligned(1024))) VexoHalDmaDescriptor vexo_hal_dma_descriptor[VEXO_HAL_DMA_DESCRIPTOR_COUNT] = {};

// 64 descriptors of 16 bytes fill exactly the 1024-byte alignment, so a change to the descriptor
// layout or count that breaks this fails to build.
static_assert(sizeof(vexo_hal_dma_descriptor) == 1024u);

void vexo_hal_dma_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusUDMA_HCLK);
    vexo_hal_dma_udma_init();
}

void vexo_hal_dma_udma_init(void) {
    // Zeroing first leaves no channel with a stale control word when the controller is pointed at
    // the table.
    memset(vexo_hal_dma_descriptor, 0, sizeof vexo_hal_dma_descriptor);
    mmio_write32(UDMA_CTRL_BASE_PTR, vexo_address_to_u32(vexo_hal_dma_descriptor));
    mmio_write32(UDMA_CONFIG_CTRL, UDMA_CONFIG_CTRL_VALUE);
    // The master enable comes last, so the controller runs only after it has a table base and its
    // configuration.
    mmio_write32(UDMA_CFG, UDMA_MASTER_ENABLE);
    NVIC_SetPriority(UDMA0_IRQn, kUdma0Level);
    NVIC_EnableIRQ(UDMA0_IRQn);
}

void vexo_hal_dma_set_callback(VexoHalDmaChannel channel, VexoHalDmaCallback callback, void* context) {
    vexo_check(channel < VexoHalDmaChannelMax);
    vexo_hal_dma_channel[channel].callback = callback;
    vexo_hal_dma_channel[channel].context = context;
}

void vexo_hal_dma_init_channel(VexoHalDmaChannel channel, const VexoHalDmaTransfer* transfer) {
    vexo_check(channel < VexoHalDmaChannelMax);
    vexo_check(transfer != NULL);
    // The count field holds items - 1 in 10 bits.
    vexo_check(transfer->count >= 1u && transfer->count <= kTransferCountMax);
    // Each channel is one bit in the controller's registers, e.g. channel 25 gives 0x02000000.
    const uint32_t mask = 1u << channel;

    // Stopping the channel first keeps the controller from running on a half-written descriptor;
    // the primary descriptor is then selected.
    mmio_write32(UDMA_CHNL_ENABLE_CLR, mask);
    mmio_write32(UDMA_CHNL_PRI_ALT_CLR, mask);
    // Read-modify-write, so other channels' bits stay as they are.
    mmio_write32(UDMA_SKIP_DESC_FETCH, mmio_read32(UDMA_SKIP_DESC_FETCH) | mask);

    VexoHalDmaChannelConfig config = {};
    config.transfer_type = transfer->type;
    // The hardware field holds items - 1: a count of 1 is stored as 0, and 1024 as 1023, the
    // 10-bit maximum.
    config.transfer_count = transfer->count - 1u;
    config.src_width = transfer->src_width;
    config.src_increment = transfer->src_increment;
    config.dst_width = transfer->dst_width;
    config.dst_increment = transfer->dst_increment;

    const uint32_t last = transfer->count - 1u;
    VexoHalDmaDescriptor& descriptor = vexo_hal_dma_descriptor[channel];
    descriptor.config = config;
    // The controller takes the address of the last item, not the first. For 4 items of width 32
    // (shift 2) from 0x20000000 that gives 0x2000000C. A side that does not increment, such as a
    // peripheral data register, keeps its single address.
    descriptor.src_end_addr = transfer->src_increment == VexoHalDmaAddressIncrementNone
                                  ? transfer->src_address
                                  : transfer->src_address + (last << transfer->src_width);
    descriptor.dst_end_addr = transfer->dst_increment == VexoHalDmaAddressIncrementNone
                                  ? transfer->dst_address
                                  : transfer->dst_address + (last << transfer->dst_width);

    mmio_write32(DMA_MISC_REG, mmio_read32(DMA_MISC_REG) | 1u);
    // The channel is enabled only after its descriptor is fully written, then its peripheral
    // request bit is set.
    mmio_write32(UDMA_CHNL_ENABLE_SET, mask);
    mmio_write32(DMA_PERIPHERAL_REQUEST_REG, mmio_read32(DMA_PERIPHERAL_REQUEST_REG) | mask);
}

// The controller's completion interrupt: every finished channel, in ascending order.
VEXO_RAM_CODE void IRQ033_Handler(void) {
    // Read once; a channel finishing after this read keeps its done bit, because only the bits
    // handled below are cleared.
    const uint32_t done = mmio_read32(UDMA_DONE_STATUS);
    for (uint32_t channel = 0; channel < VexoHalDmaChannelMax; ++channel) {
        const uint32_t mask = 1u << channel;
        if ((done & mask) == 0) continue;
        const VexoHalDmaChannelData& data = vexo_hal_dma_channel[channel];
        if (data.callback != NULL) data.callback(data.context);
        // Write 1 to clear touches only this channel, and it happens after the callback has
        // returned.
        mmio_write32(UDMA_DONE_STATUS, mask);
    }
}

// The second DMA controller and the general-purpose DMA are not used.
VEXO_RAM_CODE void IRQ010_Handler(void) { vexo_crash(VEXO_CRASH_CODE_FATAL); }
VEXO_RAM_CODE void IRQ031_Handler(void) { vexo_crash(VEXO_CRASH_CODE_FATAL); }

}  // extern "C"
