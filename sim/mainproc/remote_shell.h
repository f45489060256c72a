// The main processor's side of the remote shell on link channel 4, on top of its link
// stand-in (main_processor.h), with code of its own.
//
// Every link frame of channel 4 carries one message: a status byte whose two high bits
// are the type (0 Spawn, 1 Disconnect, 2 Data) and whose six low bits are the payload
// length, then that many terminal bytes (Data only). The main processor announces
// channel 4, waits for the chip's announcement of it, then sends Spawn (0x00), types
// into the shell with Data messages of at most 63 bytes (Enter is CR) and ends with
// Disconnect (0x40); the chip answers every end of a connection with its own 0x40.
//
// All calls are made on the simulated CPU with the run token held; wait() only from a
// task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mainproc/main_processor.h"

namespace sim::mainproc {

constexpr uint8_t kShellChannel = 4;
constexpr size_t kShellDataMax = 63;
constexpr uint8_t kShellSpawn = 0x00;
constexpr uint8_t kShellDisconnect = 0x40;
constexpr uint8_t kShellData = 0x80;

// A main processor that says when a frame has come in whole.
class WatchedMainProcessor : public MainProcessor {
public:
    using MainProcessor::MainProcessor;
    // Runs after each frame received in frame operation.
    std::function<void()> on_frame;
    // (Quiet bytes, received_run(), never end a frame.)
    void received(uint8_t byte, uint64_t cycle) override;
};

// One message from the chip on channel 4.
struct ShellMessage {
    uint8_t status = 0;
    std::vector<uint8_t> data;
    uint64_t time_us = 0;
    bool is_data() const { return (status & 0xC0) == kShellData; }
    bool is_disconnect() const { return status == kShellDisconnect; }
};

class RemoteShell {
public:
    explicit RemoteShell(MainProcessor& peer) : peer_(peer) {}

    // ---- Sending
    // ChannelReady(4) from this side: the chip may now send on the channel.
    void announce() { peer_.announce(kShellChannel); }
    void spawn() { send_payload({kShellSpawn}); }
    void disconnect() { send_payload({kShellDisconnect}); }
    // Keystrokes, in Data messages of at most 63 bytes.
    void type(std::string_view keys);
    // Any payload on channel 4 (faults).
    void send_payload(const std::vector<uint8_t>& payload) { peer_.send_frame(kShellChannel, payload); }

    // ---- Receiving
    // Reads the frames that came in since the last call: the chip's announcement of the
    // channel and its channel-4 messages, and calls the handlers.
    void poll();
    std::function<void(std::string_view)> on_output;  // the bytes of a Data message
    std::function<void()> on_disconnect;              // the chip's 0x40
    std::function<void()> on_announced;               // the chip's ChannelReady(4)

    bool chip_announced() const { return chip_announced_; }
    // Whether messages() and output() keep what comes (they do unless told otherwise); a
    // long run that hears the shell through the handlers alone keeps nothing.
    void keep_received(bool keep) { keep_received_ = keep; }
    // Every message so far, in order, and the Data bytes of all of them.
    const std::vector<ShellMessage>& messages() const { return messages_; }
    const std::string& output() const { return output_; }
    size_t disconnects() const { return disconnects_; }
    // Invalid frames and channel-4 payloads that do not hold one well-formed message.
    size_t bad_frames() const { return bad_frames_; }

    // Task only: polls every tick until `done` or `timeout_ms` of simulated time passed.
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done);
    // Until the output from offset `from` on contains `text`.
    bool wait_output(std::string_view text, uint32_t timeout_ms, size_t from = 0);
    // Until the chip has sent `count` Disconnect messages in all.
    bool wait_disconnects(size_t count, uint32_t timeout_ms);

private:
    MainProcessor& peer_;
    size_t cursor_ = 0;
    bool chip_announced_ = false;
    bool keep_received_ = true;
    std::vector<ShellMessage> messages_;
    std::string output_;
    size_t disconnects_ = 0;
    size_t bad_frames_ = 0;
};

}  // namespace sim::mainproc
