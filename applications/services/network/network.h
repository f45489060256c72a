// The local network stack's start: a start-up hook runs the stack's own start-up, and
// once its thread "LwipWorker" runs, publishes record "network" (it carries no object;
// its existence says the stack runs). Threads other than the stack's reach the stack by
// posting work to it (tcpip_callback) or under its core lock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NETWORK "network"

typedef struct Network Network;

// The start-up hook (its own hook thread): starts the stack, waits for its thread, then
// creates record "network".
void network_on_system_start(void);

// Runs on the stack's thread once it has started; `arg` is the hook's semaphore.
void network_tcpip_init_done_callback(void* arg);

// The per-thread network set-up that the Matter connectivity layer asks for; nothing is
// needed on this stack.
void network_init_current_thread(Network* instance);

#ifdef __cplusplus
}
#endif
