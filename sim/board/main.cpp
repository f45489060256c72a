// The simulated device: the firmware on the simulated board, in real time.
#include <cstdio>

#include "cpu/cpu.h"

// The firmware's entry point, renamed by the host build.
int firmware_main(void);

int main() {
    sim::cpu::Config config;
    config.realtime = true;
    fprintf(stderr, "sim: Kovalume simulated board running in real time (Ctrl+C ends it)\n");
    return sim::cpu::run([] { firmware_main(); }, config);
}
