// The board's hardware set-up in two halves (before the scheduler, then on "Init"), and
// the board hooks of the core runtime.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalRtcBootModeDummy = 0,
} VexoHalNvmBootMode;

void vexo_hal_init_early(void);
void vexo_hal_init(void);
VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void);
void vexo_hal_os_init(void);

#ifdef __cplusplus
}
#endif
