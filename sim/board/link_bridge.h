// The far side of USART0 when an outside main-processor program takes the stand-in's
// place: one sim::uart::Peer that carries the line's bytes to and from a host file
// descriptor (a connected Unix socket or a pseudo-terminal's master).
//
// Two halves share one guarded state:
// - Host side (any host thread): serve() runs one connection until the program goes
//   away; its reader and writer threads only move bytes and post an update to the CPU
//   with sim::cpu::post_external. The host_* calls are what serve() is made of.
// - CPU side (run token held): the Peer calls and update() drive the chip's CTS and feed
//   the buffered input to the line.
//
// Rules:
// - Presence: the chip's CTS is asserted while a program is connected and keeps up with
//   reading; released on disconnect.
// - Output: the line buffers what a wire and the far side's receive buffer would, about
//   one link frame (Limits::output_bytes). Every byte the chip sent that the program has
//   not read yet counts: waiting here, being written, or written and still unread in the
//   connection's own buffer (the writer asks the connection with an UnreadProbe). Once
//   Limits::output_bytes are unread the chip's CTS is released, so its transmitter stops
//   and the link's own time-outs run as on the chip; it is asserted again once no more
//   than half of that is left. The writer hands the connection more only when the
//   program has read everything written before, so the connection never holds more than
//   one batch. Bytes the chip sends while no program is connected are lost.
// - Input: bytes from the program go on the line one at a time at the line's rate, each
//   only while the chip's RTS is asserted and its UART has a rate. While the chip's RTS
//   is released they stay here; once Limits::input_bytes wait, the reader stops reading,
//   so the connection's own buffering holds the program.
// The buffers have fixed room (ByteRing) and the bridge lives as long as the run, so
// nothing is allocated on one side of the CPU's boundary and freed on the other.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "soc/uart_model.h"

namespace sim::board {

// A byte queue of fixed room: the bridge's buffers are filled on one side of the
// CPU's boundary and emptied on the other, so they never allocate.
template <size_t kRoom>
class ByteRing {
public:
    size_t size() const { return size_; }
    size_t room() const { return kRoom - size_; }
    bool push(uint8_t byte) {
        if (size_ == kRoom) return false;
        bytes_[(head_ + size_) % kRoom] = byte;
        ++size_;
        return true;
    }
    uint8_t pop() {
        const uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % kRoom;
        --size_;
        return byte;
    }
    void clear() { head_ = size_ = 0; }

private:
    std::array<uint8_t, kRoom> bytes_{};
    size_t head_ = 0;
    size_t size_ = 0;
};

// How many of the bytes written to a connection's `fd` its program has not read yet;
// LinkBridge::kUnreadSome when some are but not how many.
using UnreadProbe = size_t (*)(int fd);

class LinkBridge final : public sim::uart::Peer {
public:
    static constexpr size_t kInputRoom = 4096;
    static constexpr size_t kOutputRoom = 8192;
    // One link frame: what a wire and the far side's receive buffer hold.
    static constexpr size_t kFrameBytes = 1024;
    static constexpr size_t kUnreadSome = SIZE_MAX;
    struct Limits {
        size_t input_bytes = kInputRoom;   // waiting for the line before the reader stops
        size_t output_bytes = kFrameBytes; // unread by the program before CTS is released
    };

    explicit LinkBridge(Limits limits);
    LinkBridge() : LinkBridge(Limits{}) {}
    LinkBridge(const LinkBridge&) = delete;
    LinkBridge& operator=(const LinkBridge&) = delete;

    // ---- CPU side
    // Plugs onto the far side of USART0 (CTS released until a program connects).
    void attach();
    // Applies the shared state: CTS, and the next input byte to the line.
    void update();
    // sim::uart::Peer
    void received(uint8_t byte, uint64_t cycle) override;
    void rts_changed(bool asserted) override;

    // ---- Host side, any thread
    // Serves one connection on `fd` until the program goes away (end of input, or a read
    // or write error); a reader on the calling thread, a writer on a thread of its own
    // that asks `unread` how much of what it wrote the program has yet to read. Does not
    // close `fd`.
    void serve(int fd, UnreadProbe unread);

    // A program connected / went away (its unsent bytes both ways are dropped).
    void host_open();
    void host_close();
    // Bytes from the program (at most what host_wait_input_room() allowed); false while
    // not connected.
    bool host_input(std::string_view bytes);
    // Blocks until input may be read again (fewer than Limits::input_bytes wait) or the
    // connection ended; how many bytes may be read, 0 when it ended.
    size_t host_wait_input_room();
    // Takes the bytes waiting for the program, blocking until there are some; false once
    // the connection ended.
    bool host_take_output(std::string& out);
    // The same without blocking (`out` may stay empty); false once the connection ended.
    bool host_poll_output(std::string& out);
    // `count` of the bytes taken were written to the connection: they now wait there
    // until the program reads them.
    void host_output_written(size_t count);
    // Of the bytes written to the connection, `count` are still unread.
    void host_output_unread(size_t count);
    // Blocks for `us` microseconds of wall time or until the connection ends; false once
    // it has ended.
    bool host_pause(uint64_t us);

    // ---- Observers (any thread)
    bool connected() const;
    size_t input_waiting() const;
    // Bytes from the chip waiting here or being written.
    size_t output_waiting() const;
    // Bytes from the chip the program has not read: output_waiting() and what waits
    // unread in the connection.
    size_t output_unread() const;
    // Bytes from the chip dropped because the output buffer was full.
    uint64_t output_lost() const;

private:
    void post_update();
    void pump();
    size_t unread_locked() const { return output_.size() + in_flight_ + connection_unread_; }
    // Whether the program keeps up, after the unread count changed; true when that turned
    // (the CPU side then applies it).
    bool refresh_accepting_locked();

    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool accepting_ = false;
    size_t in_flight_ = 0;          // taken for writing, not yet written
    size_t connection_unread_ = 0;  // written, not yet read by the program
    ByteRing<kInputRoom> input_;
    ByteRing<kOutputRoom> output_;
    uint64_t output_lost_ = 0;

    // CPU side only.
    bool cts_ = false;
    bool pump_armed_ = false;
};

}  // namespace sim::board
