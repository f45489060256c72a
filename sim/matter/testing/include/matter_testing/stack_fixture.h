// A running stack for the stand-in's tests: the test platform, the test tables, the random
// sources, and the server started on the thread "MatterSrv".
#pragma once

#include <tinycrypt/ecc.h>

#include "matter/app/server.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/diagnostics.h"
#include "matter_testing/composition.h"
#include "matter_testing/core_platform.h"
#include "matter_testing/example_providers.h"
#include "matter_testing/printers.h"
#include "matter_testing/stack_thread.h"
#include "core/check.h"
#include "vexo_hal/vexo_hal_random.h"

namespace matter_testing {

inline int tinycrypt_random(uint8_t* dest, unsigned size) {
    return chip::Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Whose endpoint tables the stack serves: the test tables, or those the program installed
// when it started (the device's).
enum class Tables { kTest, kInstalled };

// Starts everything but the server.
inline CorePlatform& StartPlatform(Tables tables = Tables::kTest) {
    CorePlatform& platform = CorePlatform::Install();
    vexo_hal_random_init();
    uECC_set_rng(tinycrypt_random);
    if (tables == Tables::kTest) InstallTestComposition();
    static chip::DeviceLayer::DiagnosticDataProvider diagnostics;
    chip::DeviceLayer::SetDiagnosticDataProvider(&diagnostics);
    vexo_check(ExampleProviders::Install().attestation.Init() == CHIP_NO_ERROR);
    platform.StartLoopThread();
    return platform;
}

// Starts the server with an ordinary device's parameters; returns its result.
inline CHIP_ERROR StartServer() {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        static chip::CommonCaseDeviceServerInitParams params;
        result = params.InitializeStaticResourcesBeforeServerInit();
        if (result == CHIP_NO_ERROR) result = chip::Server::GetInstance().Init(params);
    });
    return result;
}

// The platform and the server, which must start.
inline CorePlatform& StartStack(Tables tables = Tables::kTest) {
    CorePlatform& platform = StartPlatform(tables);
    vexo_check(StartServer() == CHIP_NO_ERROR);
    return platform;
}

// A restart of the server over the same storage (what a reboot keeps).
inline CHIP_ERROR RestartServer() {
    RunOnStackThread([] { chip::Server::GetInstance().Shutdown(); });
    return StartServer();
}

}  // namespace matter_testing
