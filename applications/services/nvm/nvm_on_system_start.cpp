// The object store's start-up hook.
#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "nvm/nvm_i.h"
#include "nvm3_default.h"

#define NVM_TAG "Nvm"

extern "C" {

void nvm_on_system_start(void) {
    // The store opens once the Wi-Fi service has tried to start the network processor.
    vexo_record_open(NVM_RECORD_WIFI);

    Nvm* instance = nvm_instance();
    vexo_check(instance->lock == nullptr);
    // Every call into the store takes the lock, opening it too.
    instance->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    vexo_check(nvm3_initDefault() == ECODE_NVM3_OK);

    vexo_record_create(RECORD_NVM, instance);
    vexo_log_print_format(VexoLogLevelInfo, NVM_TAG, "Init OK");
}

}  // extern "C"
