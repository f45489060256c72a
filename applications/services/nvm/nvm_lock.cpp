// The lock that the store takes around each of its calls: the service's mutex.
#include "core/check.h"
#include "core/mutex.h"
#include "nvm/nvm_i.h"
#include "nvm3.h"

extern "C" {

void nvm3_lockBegin(void) { vexo_check(vexo_mutex_acquire(nvm_instance()->lock, VexoWaitForever) == VexoStatusOk); }

void nvm3_lockEnd(void) { vexo_check(vexo_mutex_release(nvm_instance()->lock) == VexoStatusOk); }

}  // extern "C"
