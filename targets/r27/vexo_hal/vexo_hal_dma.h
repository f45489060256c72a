// The micro-DMA driver: the controller's descriptor table, one basic transfer per
// channel and the completion interrupt dispatched to per-channel callbacks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Channels 0 to 31 exist; these are the UARTs' request lines.
typedef enum : uint8_t {
    VexoHalDmaChannelSrcUsart0 = 24,  // USART0 receive
    VexoHalDmaChannelDstUsart0 = 25,  // USART0 transmit
    VexoHalDmaChannelSrcUart1 = 26,   // UART1 receive
    VexoHalDmaChannelDstUart1 = 27,   // UART1 transmit
    VexoHalDmaChannelMax = 32,
} VexoHalDmaChannel;

typedef enum : uint8_t {
    VexoHalDmaTransferTypeStop = 0,
    VexoHalDmaTransferTypeSimple = 1,
    VexoHalDmaTransferTypeAuto = 2,
    VexoHalDmaTransferTypePingPong = 3,
    VexoHalDmaTransferTypeMemScatterGather = 4,
    VexoHalDmaTransferTypeMemAltScatterGather = 5,
    VexoHalDmaTransferTypePeriScatterGather = 6,
} VexoHalDmaTransferType;

typedef enum : uint8_t {
    VexoHalDmaDataWidth8 = 0,
    VexoHalDmaDataWidth16 = 1,
    VexoHalDmaDataWidth32 = 2,
} VexoHalDmaDataWidth;

typedef enum : uint8_t {
    VexoHalDmaAddressIncrement8 = 0,
    VexoHalDmaAddressIncrement16 = 1,
    VexoHalDmaAddressIncrement32 = 2,
    VexoHalDmaAddressIncrementNone = 3,
} VexoHalDmaAddressIncrement;

// One transfer: `count` items (1 to 1024) from `src_address` to `dst_address`.
typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count;
    VexoHalDmaTransferType type;
    VexoHalDmaDataWidth src_width;
    VexoHalDmaDataWidth dst_width;
    VexoHalDmaAddressIncrement src_increment;
    VexoHalDmaAddressIncrement dst_increment;
} VexoHalDmaTransfer;

// Called from the completion interrupt (level 10).
typedef void (*VexoHalDmaCallback)(void* context);

typedef struct {
    VexoHalDmaCallback callback;
    void* context;
} VexoHalDmaChannelData;

extern VexoHalDmaChannelData vexo_hal_dma_channel[VexoHalDmaChannelMax];

// The control word of a descriptor, in the controller's format (bit 0 first).
typedef struct __attribute__((packed)) {
    uint32_t transfer_type : 3;
    uint32_t next_burst : 1;
    uint32_t transfer_count : 10;  // items - 1
    uint32_t arbitr_size : 4;
    uint32_t src_protect : 3;
    uint32_t dst_protect : 3;
    uint32_t src_width : 2;
    uint32_t src_increment : 2;
    uint32_t dst_width : 2;
    uint32_t dst_increment : 2;
} VexoHalDmaChannelConfig;

// A descriptor, in the controller's format: end addresses of the last source and
// destination items, the control word and a word the controller does not read.
typedef struct __attribute__((packed)) {
    uint32_t src_end_addr;
    uint32_t dst_end_addr;
    VexoHalDmaChannelConfig config;
    uint32_t reserved;
} VexoHalDmaDescriptor;

#ifdef __cplusplus
static_assert(sizeof(VexoHalDmaChannelConfig) == 4, "descriptor control word");
static_assert(sizeof(VexoHalDmaDescriptor) == 16, "descriptor");
#endif

#define VEXO_HAL_DMA_DESCRIPTOR_COUNT 64u

// The descriptor table: primary descriptors 0 to 31, alternate ones 32 to 63 (unused);
// 1024 bytes aligned to 1024.
extern VexoHalDmaDescriptor vexo_hal_dma_descriptor[VEXO_HAL_DMA_DESCRIPTOR_COUNT];

// Before the kernel starts: the controller's clock, then vexo_hal_dma_udma_init.
void vexo_hal_dma_init_early(void);
// An empty descriptor table, the controller on, its completion interrupt (line 33) at
// level 10 and enabled.
void vexo_hal_dma_udma_init(void);
// The callback of a channel's completion, with its context.
void vexo_hal_dma_set_callback(VexoHalDmaChannel channel, VexoHalDmaCallback callback, void* context);
// Programs and starts one transfer on the channel's primary descriptor; a channel still
// running is stopped and reprogrammed.
void vexo_hal_dma_init_channel(VexoHalDmaChannel channel, const VexoHalDmaTransfer* transfer);

#ifdef __cplusplus
}
#endif
