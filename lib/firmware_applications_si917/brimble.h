// The launcher: the version banner, the boot mode, the services and the start-up hooks
// of the generated tables.
#pragma once

#include "core/thread.h"
#include "firmware_applications_si917/applications/applications.h"
#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

void brimble_init(void);
void brimble_print_version(const char* target, const Version* version);
void brimble_init_services(void);
void run_all_services(void);
void run_service(const BrimbleInternalApplication* service);
void run_all_startup_hooks(void);
void run_startup_hook(const BrimbleInternalOnStartHook* hook);
int32_t startup_hook_thread_callback(void* context);
void startup_hook_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context);

#ifdef __cplusplus
}
#endif
