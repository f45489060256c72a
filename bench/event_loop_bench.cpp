// Cost of the event loop's dispatch: messages waiting in a queue, handed one per pass to
// a level-triggered subscription's callback that takes one each. The scenario runs on a
// fresh simulated CPU in a child process, on a thread of its own that owns the loop.
//
// With an argument N it only drains N messages, untimed, for an instruction count:
//   valgrind --tool=callgrind --toggle-collect=vexo_event_loop_run event_loop_bench 100000
// counts what runs inside the loop (the child's output file), to be divided by N.
//
//   event_loop_bench whole N   N messages, each put, dispatched and taken, inside
//                              bench_whole_messages (collect there for the whole cost)
//   event_loop_bench pair N    N plain kernel queue sends and receives on one thread,
//                              inside bench_queue_pairs
// bench/hot_paths.sh runs both under callgrind and splits the cost (kernel stand-in and
// firmware) and the kernel calls per message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bench_support.h"

#include "FreeRTOS.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "libc/host_stdio.h"
#include "queue.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace {

using bench::Clock;
using bench::scenario;
using bench::seconds_since;

constexpr uint32_t kBatch = 1000;
constexpr int kRounds = 200;

struct Drain {
    VexoEventLoop* loop;
    uint32_t left;
};

void take_one(VexoEventLoopObject* object, void* context) {
    auto* drain = static_cast<Drain*>(context);
    uint32_t message = 0;
    if (vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0) != VexoStatusOk) abort();
    if (--drain->left == 0) vexo_event_loop_stop(drain->loop);
}

// Puts `count` messages (at most kBatch) and runs the loop until its callback took them
// all; returns the host time spent in the loop.
double drain_batch(VexoEventLoop* loop, VexoMessageQueue* queue, Drain* drain, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (vexo_message_queue_put(queue, &i, 0) != VexoStatusOk) abort();
    }
    drain->left = count;
    auto start = Clock::now();
    vexo_event_loop_run(loop);
    return seconds_since(start);
}

void with_loop(const std::function<void(VexoEventLoop*, VexoMessageQueue*, Drain*)>& body) {
    VexoEventLoop* loop = vexo_event_loop_alloc();
    VexoMessageQueue* queue = vexo_message_queue_alloc(kBatch, sizeof(uint32_t));
    Drain drain = {loop, 0};
    vexo_event_loop_subscribe_message_queue(loop, queue, VexoEventLoopEventIn, take_one, &drain);
    body(loop, queue, &drain);
    vexo_event_loop_unsubscribe(loop, queue);
    vexo_message_queue_free(queue);
    vexo_event_loop_free(loop);
}

void bench_dispatch() {
    scenario("dispatch", [] {
        with_loop([](VexoEventLoop* loop, VexoMessageQueue* queue, Drain* drain) {
            drain_batch(loop, queue, drain, kBatch);  // warm-up
            double elapsed = 0;
            for (int round = 0; round < kRounds; ++round) elapsed += drain_batch(loop, queue, drain, kBatch);
            sim::host_fprintf(
                stdout,
                "| event-loop dispatch, one queued message per pass into a level-triggered callback | %.0f ns |\n",
                elapsed / (static_cast<double>(kRounds) * kBatch) * 1e9);
        });
    });
}

void drain_once(uint32_t messages) {
    static uint32_t wanted;
    wanted = messages;
    scenario("dispatch once", [] {
        with_loop([](VexoEventLoop* loop, VexoMessageQueue* queue, Drain* drain) {
            for (uint32_t done = 0; done < wanted; done += kBatch) {
                drain_batch(loop, queue, drain, wanted - done < kBatch ? wanted - done : kBatch);
            }
        });
    });
}

// Messages in batches, as the dispatch measurement: put, then dispatched one a pass.
__attribute__((noinline)) void bench_whole_messages(VexoEventLoop* loop, VexoMessageQueue* queue, Drain* drain,
                                                    uint32_t messages) {
    for (uint32_t done = 0; done < messages; done += kBatch) {
        drain_batch(loop, queue, drain, messages - done < kBatch ? messages - done : kBatch);
    }
}

__attribute__((noinline)) void bench_queue_pairs(QueueHandle_t queue, uint32_t pairs) {
    for (uint32_t i = 0; i < pairs; ++i) {
        uint32_t message = i;
        if (xQueueSendToBack(queue, &message, 0) != pdTRUE) abort();
        if (xQueueReceive(queue, &message, 0) != pdTRUE || message != i) abort();
    }
}

void count_whole(uint32_t messages) {
    static uint32_t wanted;
    wanted = messages;
    scenario("whole", [] {
        with_loop([](VexoEventLoop* loop, VexoMessageQueue* queue, Drain* drain) {
            bench_whole_messages(loop, queue, drain, wanted);
        });
    });
}

void count_pairs(uint32_t pairs) {
    static uint32_t wanted;
    wanted = pairs;
    scenario("pair", [] {
        static StaticQueue_t container;
        static uint8_t storage[4 * sizeof(uint32_t)];
        QueueHandle_t queue = xQueueCreateStatic(4, sizeof(uint32_t), storage, &container);
        bench_queue_pairs(queue, wanted);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        const auto count = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
        if (strcmp(argv[1], "whole") == 0) {
            count_whole(count);
        } else if (strcmp(argv[1], "pair") == 0) {
            count_pairs(count);
        } else {
            sim::host_fprintf(stderr, "unknown mode %s\n", argv[1]);
            return 2;
        }
        return 0;
    }
    if (argc > 1) {
        drain_once(static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)));
        return 0;
    }
    sim::host_fprintf(stdout, "| measurement | result |\n|---|---|\n");
    bench_dispatch();
    return 0;
}
