// The main processor's stand-in: what sits on the far side of USART0 and speaks the
// inter-chip link with code of its own (frame_codec.h).
//
// It is one sim::uart::Peer, the same interface through which an outside program would
// be connected to the wire: it sees only the bytes on the line with their times and the
// chip's RTS, and acts only by sending bytes and driving the chip's CTS.
//
// Its protocol, as the main processor runs it:
// - Presence: it asserts its RTS (the chip's CTS) when it is ready to receive.
// - Handshake, once started: for each character of its git hash it waits for the same
//   character from the chip, dropping any other byte, and then sends it. It answers
//   rather than leads, so nothing it sends can reach the chip before the chip's UART
//   listens. Bytes the chip sent before the handshake started wait for it, as in a
//   receive FIFO.
// - Frames: from the end of the handshake every 1024 bytes from the chip are one frame.
//
// Everything else is scripted by the test in simulated time: announcing channels,
// sending frames, waiting for the chip's frames, and faults (bytes out of turn, a wrong
// check, a size too large, not reading).
//
// All calls are made on the simulated CPU with the run token held; the waiting calls
// (expect_frame, wait_synced) only from a task, the test body.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mainproc/frame_codec.h"
#include "soc/uart_model.h"

namespace sim::mainproc {

// The frames received, in order, each by its number (from 0): a deque, so that keeping
// thousands of them never moves the ones already kept. A long run lets go of the frames
// its readers have read (drop_before): the numbers of the later ones stay as they were.
class FrameList {
public:
    // The frames received so far, those let go of included; the next one's number.
    size_t size() const { return dropped_ + kept_.size(); }
    bool empty() const { return size() == 0; }
    // Frame `number`, which must still be kept.
    const Frame& operator[](size_t number) const;
    const Frame& back() const { return kept_.back(); }
    // The frames kept, in order.
    std::deque<Frame>::const_iterator begin() const { return kept_.begin(); }
    std::deque<Frame>::const_iterator end() const { return kept_.end(); }

    Frame& emplace_back() { return kept_.emplace_back(); }
    // Lets go of the frames before `number`.
    void drop_before(size_t number);
    // Lets go of every frame; numbers start again from 0.
    void clear() {
        kept_.clear();
        dropped_ = 0;
    }

private:
    std::deque<Frame> kept_;
    size_t dropped_ = 0;  // the number of the first frame kept
};

// Task only: runs `poll` and then checks `done` every tick until `done` holds (true) or
// `timeout_ms` of simulated time passed (false).
bool poll_until(uint32_t timeout_ms, const std::function<void()>& poll, const std::function<bool()>& done);

class MainProcessor : public sim::uart::Peer {
public:
    enum class Phase : uint8_t { Idle, Handshake, Frames };

    // `git_hash`: the control string of its own build.
    explicit MainProcessor(std::string git_hash);
    ~MainProcessor() override;
    MainProcessor(const MainProcessor&) = delete;
    MainProcessor& operator=(const MainProcessor&) = delete;

    // Plugs onto the far side of USART0 (and unplugs). Attached, it does not yet assert
    // its RTS.
    void attach();
    void detach();

    // ---- Start-up
    // Asserts its RTS (ready to receive) or releases the line (the chip's pull-up: not
    // ready).
    void set_ready(bool ready);
    // Toggles its RTS every `period_us`, the first time `first_us` from now, for ever.
    void alternate_ready(uint64_t first_us, uint64_t period_us);
    // Starts its side of the handshake.
    void start_handshake();
    // The usual start: ready, then the handshake at once.
    void connect();
    Phase phase() const { return phase_; }
    bool synced() const { return phase_ == Phase::Frames; }
    // Waits until the handshake has ended on this side; false after `timeout_ms`.
    bool wait_synced(uint32_t timeout_ms);

    // Runs `action` (any call of this class) `delay_ms` of simulated time from now.
    void after(uint32_t delay_ms, std::function<void()> action);

    // ---- Sending (queued, on the line at the chip's rate, held by the chip's RTS)
    void send_bytes(const std::vector<uint8_t>& bytes);
    void send_frame(uint8_t channel, const std::vector<uint8_t>& payload);
    void announce(uint8_t channel);
    void send_heartbeat();
    // A frame with any header and check (faults).
    void send_raw_frame(uint8_t channel, uint16_t size, const std::vector<uint8_t>& payload, uint16_t check);
    // Bytes queued and not yet on the line.
    size_t send_pending() const;
    // Task only: waits until every byte queued has started on the line (true), looking at
    // each tick from the first at which that could hold (a byte cannot start before those
    // ahead of it have gone at the line's rate); false after `timeout_ms`.
    bool wait_sent(uint32_t timeout_ms);

    // ---- Reading
    // Not reading: its RTS is released, so the chip's transmitter is held. Reading again
    // asserts it.
    void set_reading(bool reading) { set_ready(reading); }
    // Every frame received so far, in order.
    const FrameList& frames() const { return frames_; }
    // Bytes received in frame operation that do not yet make a whole frame.
    size_t partial_bytes() const { return partial_size_; }
    // Bytes received outside frame operation, in order (handshake bytes included).
    const std::vector<uint8_t>& sync_bytes() const { return sync_bytes_; }

    // Task only: runs `poll` and checks `done` at once and again after each whole frame
    // received, sleeping in between (not a wake-up a tick), until `done` holds (true) or
    // `timeout_ms` of simulated time passed (false).
    bool wait_frames(uint32_t timeout_ms, const std::function<void()>& poll, const std::function<bool()>& done);
    // Drops the frames received so far, for a long run that has read them: frames() starts
    // again empty, and a client that reads it must start again from its first.
    void forget_frames();
    // Lets go of the frames received so far, for a long run whose readers have all read
    // them (each keeps its place: the numbers of later frames go on from there).
    void drop_read_frames();

    static bool not_heartbeat(const Frame& frame) { return !frame.is_meta(MetaType::Heartbeat); }
    // The next frame that `match` accepts, waiting up to `timeout_ms` of simulated time.
    // Frames before it that `match` refuses are passed over (they stay in frames()).
    std::optional<Frame> expect_frame(uint32_t timeout_ms,
                                      const std::function<bool(const Frame&)>& match = not_heartbeat);

    // sim::uart::Peer
    void received(uint8_t byte, uint64_t cycle) override;
    // In frame operation the bytes before a frame's last one are only kept.
    size_t quiet_bytes() const override { return phase_ == Phase::Frames ? kFrameBytes - 1 - partial_size_ : 0; }
    void received_run(const uint8_t* bytes, const uint64_t* cycles, size_t count) override;
    // The chip's RTS as this side sees it.
    bool chip_ready() const;

private:
    void handshake_byte(uint8_t byte);
    void schedule_toggle(uint64_t at_cycle);

    std::string git_hash_;
    Phase phase_ = Phase::Idle;
    size_t hash_index_ = 0;
    std::deque<uint8_t> waiting_;  // bytes received before the handshake started
    std::vector<uint8_t> sync_bytes_;
    FrameBytes partial_{};
    size_t partial_size_ = 0;
    FrameList frames_;
    size_t cursor_ = 0;  // frames before it were handed out or passed over
    FrameEncoder encoder_;
    bool attached_ = false;
    bool toggle_level_ = false;
    uint64_t toggle_period_cycles_ = 0;
    uint64_t toggle_event_ = 0;
    bool toggling_ = false;
};

}  // namespace sim::mainproc
