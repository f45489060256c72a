// The simulated device: the firmware on the simulated board, in real time. A debug probe
// shows the firmware's log output on standard error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "cpu/cpu.h"

// The firmware's entry point, renamed by the host build.
int firmware_main(void);

extern "C" {

// The firmware's log: its set-up, and its output handlers (the probe attaches one as
// soon as the log exists, the way a debugger would).
typedef void (*ProbeLogCallback)(const uint8_t* data, size_t size, void* context);
struct ProbeLogHandler {
    ProbeLogCallback callback;
    void* context;
};
void __real_vexo_log_init(void);
bool vexo_log_add_handler(ProbeLogHandler handler);

}  // extern "C"

namespace {

void probe_output(const uint8_t* data, size_t size, void*) {
    while (size > 0) {
        ssize_t written = ::write(2, data, size);
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

extern "C" void __wrap_vexo_log_init(void) {
    __real_vexo_log_init();
    vexo_log_add_handler(ProbeLogHandler{probe_output, nullptr});
}

int main() {
    sim::cpu::Config config;
    config.realtime = true;
    fprintf(stderr, "sim: Kovalume simulated board running in real time (Ctrl+C ends it)\n");
    return sim::cpu::run([] { firmware_main(); }, config);
}
