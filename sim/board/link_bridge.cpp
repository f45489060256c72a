/*
 * Joins the far side of USART0 to a host file descriptor through one mutex-guarded state. In
 * serve(), a reader thread fills the input ring and a writer thread drains the output ring; each
 * then posts update() to the CPU. On the CPU side, update(), pump(), received() and rts_changed()
 * drive the chip's CTS and put input on the line one byte per frame. CTS follows open_ &&
 * accepting_, and accepting_ flips with hysteresis on the count of bytes the program has not read.
 * cts_ and pump_armed_ are used from CPU-side calls and are kept outside the lock.
 */
#include "board/link_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "cpu/cpu.h"

namespace sim::board {

namespace {

constexpr sim::uart::Port kPort = sim::uart::Port::Usart0;
// How often a bridge with input waiting looks again at a line that has no rate yet.
constexpr uint64_t kNoRateRetryCycles = 1000 * sim::kCyclesPerUs;
// How often the writer asks the connection again whether the program has read what it
// wrote: soon at first, then less often while the program does not read.
constexpr uint64_t kFirstUnreadCheckUs = 20;
constexpr uint64_t kLastUnreadCheckUs = 1000;

}  // namespace

// Input is at least 1, so host_wait_input_room() can return. Output is at least 1, since at 0 the
// unread count would always reach the limit. Output also stays 256 below the ring, which leaves
// room for bytes the chip sends after CTS is released; with a limit of 16, 17 may wait.
LinkBridge::LinkBridge(Limits limits)
    : limits_{std::clamp<size_t>(limits.input_bytes, 1, kInputRoom),
              std::clamp<size_t>(limits.output_bytes, 1, kOutputRoom - 256)} {}

// ---- CPU side

void LinkBridge::attach() {
    sim::uart::attach(kPort, this);
    sim::uart::release_cts(kPort);
    // Matches the released pad, so the first update() with a program connected drives CTS.
    cts_ = false;
}

// Reads the wanted CTS under the lock and touches the pad outside it, and only when the level
// changes.
void LinkBridge::update() {
    bool want_cts = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        want_cts = open_ && accepting_;
    }
    if (want_cts != cts_) {
        cts_ = want_cts;
        if (want_cts) {
            sim::uart::drive_cts(kPort, true);
        } else {
            sim::uart::release_cts(kPort);
        }
    }
    pump();
}

void LinkBridge::pump() {
    // At most one retry event is pending, so repeated update() calls do not stack events.
    if (pump_armed_) return;
    if (!sim::uart::rts(kPort)) return;  // rts_changed() brings it back
    const uint64_t frame_cycles = sim::uart::byte_cycles(kPort);
    bool send_byte = false;
    uint8_t byte = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || input_.size() == 0) return;  // the next input or connection posts an update
        // Sends only when the UART has a rate and nothing is queued, so bytes leave one frame
        // apart.
        if (frame_cycles != 0 && sim::uart::send_pending(kPort) == 0) {
            // A full ring means the reader is blocked in host_wait_input_room(). With a limit of
            // 8, popping takes 8 waiting down to 7, and the reader wakes with room for 1.
            const bool reader_held = input_.size() >= limits_.input_bytes;
            byte = input_.pop();
            send_byte = true;
            if (reader_held) changed_.notify_all();
        }
    }
    if (send_byte) sim::uart::send(kPort, &byte, 1);
    // Looks again when this byte has gone out (or, with no rate yet, a little later).
    pump_armed_ = true;
    // Rescheduled even when no byte went out, so a busy line is looked at again one frame later.
    sim::cpu::event_at(
        sim::cpu::cycles() + (frame_cycles == 0 ? kNoRateRetryCycles : frame_cycles),
        [this] {
            pump_armed_ = false;
            pump();
        },
        frame_cycles != 0);
}

// Hysteresis: with output_bytes 16, accepting stops at 16 unread and resumes at 8 or fewer (16/2);
// at 9 the chip stays held.
bool LinkBridge::refresh_accepting_locked() {
    if (!open_) return false;
    const size_t unread = unread_locked();
    if (accepting_ && unread >= limits_.output_bytes) {
        accepting_ = false;
        return true;
    }
    if (!accepting_ && unread <= limits_.output_bytes / 2) {
        accepting_ = true;
        return true;
    }
    return false;
}

void LinkBridge::received(uint8_t byte, uint64_t) {
    bool turned = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return;
        // A full ring drops the byte and counts it in output_lost_.
        if (!output_.push(byte)) ++output_lost_;
        changed_.notify_all();
        turned = refresh_accepting_locked();
    }
    // Already on the CPU side, so the CTS change is applied directly rather than posted.
    if (turned) update();
}

void LinkBridge::rts_changed(bool asserted) {
    if (asserted) pump();
}

// ---- Host side

void LinkBridge::post_update() {
    // Host threads never touch the UART; the CPU runs update() when it takes the posted call.
    sim::cpu::post_external([this] { update(); });
}

// A new connection starts with empty buffers and counts, so CTS is asserted at once.
void LinkBridge::host_open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        accepting_ = true;
        in_flight_ = 0;
        connection_unread_ = 0;
        input_.clear();
        output_.clear();
    }
    post_update();
}

void LinkBridge::host_close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second close neither notifies nor posts.
        if (!open_) return;
        open_ = false;
        accepting_ = false;
        in_flight_ = 0;
        connection_unread_ = 0;
        input_.clear();
        output_.clear();
        // Wakes the reader, the writer and any host_pause() so they see the connection end.
        changed_.notify_all();
    }
    post_update();
}

bool LinkBridge::host_input(std::string_view bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return false;
        for (const char c : bytes) {
            // Callers keep within host_wait_input_room(), so the ring has room for every byte.
            if (!input_.push(static_cast<uint8_t>(c))) break;
        }
    }
    post_update();
    return true;
}

size_t LinkBridge::host_wait_input_room() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !open_ || input_.size() < limits_.input_bytes; });
    // With a limit of 8 and 7 waiting, this returns 1.
    return open_ ? limits_.input_bytes - input_.size() : 0;
}

bool LinkBridge::host_take_output(std::string& out) {
    out.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !open_ || output_.size() > 0; });
    if (!open_) return false;
    while (output_.size() > 0) out.push_back(static_cast<char>(output_.pop()));
    // Taken bytes leave the ring but stay counted as unread until written and read.
    in_flight_ += out.size();
    return true;
}

bool LinkBridge::host_poll_output(std::string& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    while (output_.size() > 0) out.push_back(static_cast<char>(output_.pop()));
    in_flight_ += out.size();
    return true;
}

void LinkBridge::host_output_written(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped so in_flight_ cannot wrap below zero.
    count = std::min(count, in_flight_);
    in_flight_ -= count;
    connection_unread_ += count;
}

void LinkBridge::host_output_unread(size_t count) {
    bool turned = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Can only lower the count. kUnreadSome (SIZE_MAX) leaves it as it is.
        connection_unread_ = std::min(count, connection_unread_);
        turned = refresh_accepting_locked();
    }
    if (turned) post_update();
}

bool LinkBridge::host_pause(uint64_t us) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::microseconds(us), [this] { return !open_; });
    return open_;
}

void LinkBridge::serve(int fd, UnreadProbe unread) {
    host_open();
    std::thread writer([this, fd, unread] {
        std::string out;
        size_t written_unread = 0;  // written, not known to be read
        while (host_take_output(out)) {
            const char* data = out.data();
            size_t left = out.size();
            while (left > 0) {
                const ssize_t written = ::write(fd, data, left);
                // A write interrupted by a signal is retried with the same bytes.
                if (written < 0 && errno == EINTR) continue;
                // Zero or an error ends the connection; host_close() also wakes the reader's wait.
                if (written <= 0) {
                    host_close();
                    return;
                }
                data += written;
                left -= static_cast<size_t>(written);
                written_unread += static_cast<size_t>(written);
                host_output_written(static_cast<size_t>(written));
            }
            // Nothing more goes to the connection until the program has read all of it.
            for (uint64_t pause_us = kFirstUnreadCheckUs;; pause_us = std::min(2 * pause_us, kLastUnreadCheckUs)) {
                // The probe can only lower the count, so kUnreadSome keeps the bytes counted as
                // written.
                written_unread = std::min(written_unread, unread(fd));
                host_output_unread(written_unread);
                if (written_unread == 0) break;
                // Ends the writer once the connection is closed during a pause.
                if (!host_pause(pause_us)) return;
            }
        }
    });
    char buffer[4096];
    for (;;) {
        // 0 means the connection ended while the reader waited for room.
        const size_t room = std::min(host_wait_input_room(), sizeof buffer);
        if (room == 0) break;
        const ssize_t count = ::read(fd, buffer, room);
        if (count < 0 && errno == EINTR) continue;
        // End of input or a read error ends the connection.
        if (count <= 0) break;
        if (!host_input(std::string_view(buffer, static_cast<size_t>(count)))) break;
    }
    // Closing first wakes the writer's waits; shutdown() then frees a blocked write(), so join()
    // returns.
    host_close();
    ::shutdown(fd, SHUT_RDWR);  // a writer blocked on a socket returns (a pty has no such call)
    writer.join();
}

// ---- Observers

bool LinkBridge::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

size_t LinkBridge::input_waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return input_.size();
}

size_t LinkBridge::output_waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Includes bytes taken by the writer but not yet written.
    return output_.size() + in_flight_;
}

size_t LinkBridge::output_unread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unread_locked();
}

uint64_t LinkBridge::output_lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_lost_;
}

}  // namespace sim::board
