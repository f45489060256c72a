// Cost of the link's check: `intercom_frame_is_valid` on a received full frame and
// `intercom_build_frame` of a full frame, each called N times on the host (no simulated
// CPU: both are plain computations).
//
//   frame_check_bench valid N     N checks of a full frame
//   frame_check_bench build N     N builds of a full frame
//
// For the instruction count per call, run under callgrind collecting inside the
// function only and divide by N (bench/hot_paths.sh does this):
//   valgrind --tool=callgrind --toggle-collect=intercom_frame_is_valid frame_check_bench valid 1000
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intercom/intercom_frame.h"
#include "libc/host_stdio.h"

namespace {

IntercomFrame frame;
uint8_t payload[INTERCOM_FRAME_DATA_SIZE_MAX];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        sim::host_fprintf(stderr, "usage: %s valid|build N\n", argv[0]);
        return 2;
    }
    const unsigned long count = strtoul(argv[2], nullptr, 10);
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = static_cast<uint8_t>(i * 131u + 7u);
    (void)intercom_build_frame(&frame, IntercomChannelIdWifiData, payload, sizeof payload);

    unsigned long accepted = 0;
    if (strcmp(argv[1], "valid") == 0) {
        for (unsigned long i = 0; i < count; ++i) accepted += intercom_frame_is_valid(&frame) ? 1 : 0;
    } else if (strcmp(argv[1], "build") == 0) {
        for (unsigned long i = 0; i < count; ++i) {
            payload[i % sizeof payload] ^= 1;  // a fresh frame each time
            accepted += intercom_build_frame(&frame, IntercomChannelIdWifiData, payload, sizeof payload) ==
                        sizeof payload;
        }
    } else {
        sim::host_fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    if (accepted != count) {
        sim::host_fprintf(stderr, "only %lu of %lu frames came out right\n", accepted, count);
        return 1;
    }
    printf("%lu frames, check 0x%04X\n", count, static_cast<unsigned int>(frame.check));
    return 0;
}
