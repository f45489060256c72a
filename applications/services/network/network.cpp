/*
 * Starts the stack and blocks on a semaphore that the done callback releases from the stack's
 * thread. Only after that is record "network" created, so whoever opens the record waits until the
 * stack runs.
 */
#include "network/network.h"

#include "core/check.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "lwip/tcpip.h"

extern "C" {

void network_tcpip_init_done_callback(void* arg) {
    vexo_check(arg != nullptr);
    vexo_check(vexo_semaphore_release(static_cast<VexoSemaphore*>(arg)) == VexoStatusOk);
}

void network_on_system_start(void) {
    VexoSemaphore* started = vexo_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, started);
    vexo_check(vexo_semaphore_acquire(started, VexoWaitForever) == VexoStatusOk);
    vexo_semaphore_free(started);
    vexo_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(Network* instance) { (void)instance; }

}  // extern "C"
