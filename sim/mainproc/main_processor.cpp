/*
 * Runs the main processor's side of USART0 as a sim::uart::Peer. received() routes each byte by
 * phase: before the handshake it is held in waiting_, during the handshake it goes through the
 * hash echo, and after it the bytes build fixed-size frames, waking frame_waker at each whole one.
 * Sending encodes frames with encoder_ and queues them on the UART model. FrameList numbers frames
 * from 0 across drops, and cursor_ marks how far expect_frame has read. The waits run on simulated
 * time, sleeping by ticks or until a frame arrives.
 */
#include "mainproc/main_processor.h"

#include <algorithm>

#include "FreeRTOS.h"
#include "cpu/cpu.h"
#include "freertos/task_waker.h"
#include "task.h"

namespace sim::mainproc {

// It polls before checking done, so a timeout of 0 still looks once. The deadline is checked only
// after done, so a condition met at the deadline still counts.
bool poll_until(uint32_t timeout_ms, const std::function<void()>& poll, const std::function<bool()>& done) {
    const uint64_t deadline = sim::cpu::now_us() + uint64_t{timeout_ms} * 1000;
    for (;;) {
        poll();
        if (done()) return true;
        if (sim::cpu::now_us() >= deadline) return false;
        vTaskDelay(1);
    }
}

namespace {

constexpr sim::uart::Port kPort = sim::uart::Port::Usart0;

uint64_t ms_to_cycles(uint32_t ms) { return uint64_t{ms} * 1000 * sim::kCyclesPerUs; }

// wait_frames() sleeps until a frame comes or its time runs out: a frame is whole in the
// link model's event.
sim::kernel::TaskWaker frame_waker{125};

// Waits on the calling task, one tick at a time, until `done` or `timeout_ms` passed.
bool wait_until(uint32_t timeout_ms, const std::function<bool()>& done) {
    // This is the same loop as poll_until without the poll step: done is looked at first, so a
    // timeout of 0 still checks once before returning false.
    const uint64_t deadline = sim::cpu::now_us() + uint64_t{timeout_ms} * 1000;
    for (;;) {
        if (done()) return true;
        if (sim::cpu::now_us() >= deadline) return false;
        vTaskDelay(1);
    }
}

}  // namespace

MainProcessor::MainProcessor(std::string git_hash) : git_hash_(std::move(git_hash)) {}

MainProcessor::~MainProcessor() {
    // The pending toggle is cancelled first, since its callback captures this.
    if (toggling_) sim::cpu::event_cancel(toggle_event_);
    detach();
}

void MainProcessor::attach() {
    sim::uart::attach(kPort, this);
    attached_ = true;
}

void MainProcessor::detach() {
    // Detaching twice, or without attaching, does nothing.
    if (!attached_) return;
    sim::uart::attach(kPort, nullptr);
    attached_ = false;
}

void MainProcessor::set_ready(bool ready) {
    if (ready) {
        sim::uart::drive_cts(kPort, true);
    } else {
        sim::uart::release_cts(kPort);
    }
}

void MainProcessor::schedule_toggle(uint64_t at_cycle) {
    // Each toggle schedules the next from its own planned cycle, not from the cycle it ran at, so
    // the period does not drift. toggle_event_ always holds the newest pending event, which is the
    // one the destructor and alternate_ready cancel.
    toggle_event_ = sim::cpu::event_at(
        at_cycle,
        [this, at_cycle] {
            toggle_level_ = !toggle_level_;
            set_ready(toggle_level_);
            schedule_toggle(at_cycle + toggle_period_cycles_);
        },
        false);
}

void MainProcessor::alternate_ready(uint64_t first_us, uint64_t period_us) {
    // Restarting replaces the running toggle. toggle_level_ carries over, so the first new toggle
    // flips from where the last one left it; it is false at construction, so the first toggle
    // asserts.
    if (toggling_) sim::cpu::event_cancel(toggle_event_);
    toggling_ = true;
    toggle_period_cycles_ = period_us * sim::kCyclesPerUs;
    schedule_toggle(sim::cpu::cycles() + first_us * sim::kCyclesPerUs);
}

void MainProcessor::start_handshake() {
    // This works only from Idle, so a second call does nothing. An empty hash skips the handshake
    // and goes straight to frames.
    if (phase_ != Phase::Idle) return;
    phase_ = git_hash_.empty() ? Phase::Frames : Phase::Handshake;
    hash_index_ = 0;
    // What the chip sent before this side was listening waits in the receive FIFO.
    while (!waiting_.empty() && phase_ == Phase::Handshake) {
        const uint8_t byte = waiting_.front();
        waiting_.pop_front();
        handshake_byte(byte);
    }
}

void MainProcessor::after(uint32_t delay_ms, std::function<void()> action) {
    sim::cpu::event_at(sim::cpu::cycles() + ms_to_cycles(delay_ms), std::move(action));
}

void MainProcessor::connect() {
    set_ready(true);
    start_handshake();
}

bool MainProcessor::wait_synced(uint32_t timeout_ms) {
    return wait_until(timeout_ms, [this] { return synced(); });
}

void MainProcessor::handshake_byte(uint8_t byte) {
    // Only the byte the hash expects next is echoed; others are dropped without moving on. For the
    // hash "ab" and chip bytes 'x','a','b': 'x' is dropped, 'a' is echoed (index 1), 'b' is echoed
    // (index 2, the size), and the phase turns to Frames.
    const uint8_t expected = static_cast<uint8_t>(git_hash_[hash_index_]);
    if (byte != expected) return;
    sim::uart::send(kPort, &expected, 1);
    if (++hash_index_ == git_hash_.size()) phase_ = Phase::Frames;
}

void MainProcessor::send_bytes(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) sim::uart::send(kPort, bytes.data(), bytes.size());
}

void MainProcessor::send_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
    const FrameBytes& bytes = encoder_.encode(channel, payload);
    sim::uart::send(kPort, bytes.data(), bytes.size());
}

void MainProcessor::announce(uint8_t channel) {
    const FrameBytes& bytes = encoder_.channel_ready(channel);
    sim::uart::send(kPort, bytes.data(), bytes.size());
}

void MainProcessor::send_heartbeat() {
    const FrameBytes& bytes = encoder_.heartbeat();
    sim::uart::send(kPort, bytes.data(), bytes.size());
}

void MainProcessor::send_raw_frame(uint8_t channel, uint16_t size, const std::vector<uint8_t>& payload,
                                   uint16_t check) {
    // Built here rather than by encoder_, so the size and check need not agree with the payload.
    const FrameBytes bytes = raw_frame(channel, size, payload, check);
    sim::uart::send(kPort, bytes.data(), bytes.size());
}

size_t MainProcessor::send_pending() const { return sim::uart::send_pending(kPort); }

bool MainProcessor::wait_sent(uint32_t timeout_ms) {
    // One scheduler tick in CPU cycles, used to turn a cycle span into whole ticks to sleep.
    constexpr uint64_t kTickCycles = uint64_t{portTICK_PERIOD_MS} * 1000 * sim::kCyclesPerUs;
    const uint64_t deadline = sim::cpu::now_us() + uint64_t{timeout_ms} * 1000;
    for (;;) {
        const size_t pending = send_pending();
        if (pending == 0) return true;
        if (sim::cpu::now_us() >= deadline) return false;
        // The last byte starts at the earliest when the ones before it have taken their
        // time on the line; each tick passed over lies before that.
        const uint64_t earliest = (pending - 1) * sim::uart::byte_cycles(kPort);
        // left keeps the sleep within the deadline. With 3 bytes pending it sleeps the whole ticks
        // in two byte times, or one tick when that span is shorter than a tick, and then looks
        // again.
        const uint64_t left = (deadline - sim::cpu::now_us()) * sim::kCyclesPerUs;
        vTaskDelay(static_cast<TickType_t>(std::max<uint64_t>(1, std::min(earliest, left) / kTickCycles)));
    }
}

bool MainProcessor::wait_frames(uint32_t timeout_ms, const std::function<void()>& poll,
                                const std::function<bool()>& done) {
    // poll and done run together as the waker's check, and received() wakes it at each whole frame
    // rather than at every tick.
    return frame_waker.sleep_until(timeout_ms, 0, [&] {
        poll();
        return done();
    });
}

const Frame& FrameList::operator[](size_t number) const {
    // Kept frames are numbers dropped_ to size()-1. With 3 dropped and 2 kept, numbers 3 and 4 map
    // to kept_ indexes 0 and 1, and any other number is a simulation fault.
    if (number < dropped_ || number >= size()) {
        sim::cpu::sim_fault("main processor: frame %zu is not kept (%zu to %zu are)", number, dropped_, size());
    }
    return kept_[number - dropped_];
}

void FrameList::drop_before(size_t number) {
    // A number past the end drops every kept frame and no more, so dropped_ never exceeds size().
    while (dropped_ < number && !kept_.empty()) {
        kept_.pop_front();
        ++dropped_;
    }
}

void MainProcessor::drop_read_frames() {
    frames_.drop_before(frames_.size());
    // The numbers go on after the drop, and cursor_ moves past the dropped frames so expect_frame
    // never asks for one that is no longer kept.
    cursor_ = std::max(cursor_, frames_.size());
}

void MainProcessor::forget_frames() {
    // Numbers restart at 0, so cursor_ must too. Bytes of a frame still being received stay in
    // partial_.
    frames_.clear();
    cursor_ = 0;
}

std::optional<Frame> MainProcessor::expect_frame(uint32_t timeout_ms, const std::function<bool(const Frame&)>& match) {
    std::optional<Frame> found;
    // cursor_ also advances past refused frames, so a later call starts after them. On timeout,
    // found stays empty.
    wait_until(timeout_ms, [&] {
        while (cursor_ < frames_.size()) {
            const Frame& frame = frames_[cursor_++];
            if (match(frame)) {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

void MainProcessor::received(uint8_t byte, uint64_t cycle) {
    switch (phase_) {
        case Phase::Idle:
            // Before the handshake, bytes are recorded and held for start_handshake to replay.
            sync_bytes_.push_back(byte);
            waiting_.push_back(byte);
            return;
        case Phase::Handshake:
            sync_bytes_.push_back(byte);
            handshake_byte(byte);
            return;
        case Phase::Frames:
            // Bytes gather in partial_ until there is a whole frame's worth; the frame takes the
            // time of its last byte.
            partial_[partial_size_++] = byte;
            if (partial_size_ == kFrameBytes) {
                Frame& frame = frames_.emplace_back();
                decode(partial_.data(), &frame);
                frame.time_us = cycle / sim::kCyclesPerUs;
                partial_size_ = 0;
                frame_waker.wake();
            }
            return;
    }
}

void MainProcessor::received_run(const uint8_t* bytes, const uint64_t* cycles, size_t count) {
    // quiet_bytes() is how many bytes can come before the one that completes a frame, and zero
    // outside frame operation. A run within that count only extends partial_, with no frame and no
    // wake. A longer run, or any non-empty run before Frames, goes to the base class.
    if (count > quiet_bytes()) {
        Peer::received_run(bytes, cycles, count);
        return;
    }
    std::copy(bytes, bytes + count, partial_.begin() + static_cast<ptrdiff_t>(partial_size_));
    partial_size_ += count;
}

bool MainProcessor::chip_ready() const { return sim::uart::rts(kPort); }

}  // namespace sim::mainproc
