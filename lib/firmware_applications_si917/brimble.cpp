/*
 * Brings the firmware up: it logs a version banner and the boot mode, then starts every row of the
 * generated service table on its own service thread, then runs every start-up hook on a thread of
 * its own. All services are started before any hook thread is created. Each hook thread is freed
 * by a state callback once it reaches the stopped state, while service threads are started and
 * left running. If the version record is NULL, the banner becomes a one-line notice.
 */
#include "firmware_applications_si917/brimble.h"

#include "core/check.h"
#include "core/log.h"
#include "vexo_hal/vexo_hal.h"

namespace {

const char* const kTag = "Brimble";
const char* const kServicesTag = "SvcStartup";

}  // namespace

extern "C" {

void brimble_print_version(const char* target, const Version* version) {
    // With no version record, only a one-line notice naming the target is logged.
    if (version == nullptr) {
        vexo_log_print_format(VexoLogLevelInfo, kTag, "No build info for %s", target);
        return;
    }
    // The dirty flag adds " (dirty)" right after the branch number in parentheses.
    vexo_log_print_format(VexoLogLevelInfo, kTag,
                          "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
                          target, version_get_version(version), version_get_builddate(version),
                          version_get_githash(version), version_get_gitbranchnum(version),
                          version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void brimble_init(void) {
    brimble_print_version("Firmware", version_get());
    vexo_log_print_format(VexoLogLevelInfo, kTag, "Boot mode %d", static_cast<int>(vexo_hal_nvm_get_boot_mode()));
    brimble_init_services();
    vexo_log_print_format(VexoLogLevelInfo, kTag, "Startup complete");
}

void brimble_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

void run_all_services(void) {
    vexo_log_print_format(VexoLogLevelInfo, kServicesTag, "Starting %d services",
                          static_cast<int>(BRIMBLE_SERVICES_COUNT));
    for (size_t i = 0; i < BRIMBLE_SERVICES_COUNT; ++i) run_service(&BRIMBLE_SERVICES[i]);
}

void run_service(const BrimbleInternalApplication* service) {
    vexo_log_print_format(VexoLogLevelDebug, kServicesTag, "Starting service %s", service->name);
    // Every service runs with a NULL context.
    VexoThread* thread =
        vexo_thread_alloc_service(service->name, static_cast<uint32_t>(service->stack_size), service->app, nullptr);
    // The app id is set before the thread starts, so the thread has it from its first instruction.
    vexo_thread_set_appid(thread, service->appid);
    vexo_thread_start(thread);
}

void run_all_startup_hooks(void) {
    vexo_log_print_format(VexoLogLevelInfo, kServicesTag, "Running %d startup hooks",
                          static_cast<int>(BRIMBLE_ON_SYSTEM_START_COUNT));
    for (size_t i = 0; i < BRIMBLE_ON_SYSTEM_START_COUNT; ++i) run_startup_hook(&BRIMBLE_ON_SYSTEM_START[i]);
}

void run_startup_hook(const BrimbleInternalOnStartHook* hook) {
    // The table row itself is the context; the const_cast only fits the void* parameter, and the
    // callback reads the row as const.
    VexoThread* thread = vexo_thread_alloc_ex("Hook thread", static_cast<uint32_t>(hook->stack_size),
                                              startup_hook_thread_callback,
                                              const_cast<BrimbleInternalOnStartHook*>(hook));
    // Set before the start, so even a hook that ends at once gets its thread freed.
    vexo_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    vexo_thread_start(thread);
}

int32_t startup_hook_thread_callback(void* context) {
    static_cast<const BrimbleInternalOnStartHook*>(context)->callback();
    return 0;
}

void startup_hook_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context) {
    (void)context;
    vexo_assert(thread != nullptr);
    // Only the stopped state frees the thread; any other state change is ignored.
    if (state == VexoThreadStateStopped) vexo_thread_free(thread);
}

}  // extern "C"
