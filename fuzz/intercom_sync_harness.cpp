#include "intercom_sync_harness.h"

#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "cpu/cpu.h"
#include "intercom/intercom_i.h"
#include "soc/uart_model.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_resources.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace fuzz {
namespace {

constexpr sim::uart::Port kPort = sim::uart::Port::Usart0;
constexpr uint8_t kCtsBytesMask = 0x0Fu;
constexpr uint8_t kStrayMask = 0x07u;
constexpr size_t kMaxChipBytes = 64;
constexpr uint64_t kCyclesPerMs = 1000u * sim::kCyclesPerUs;

// The main processor's side as the input scripts it.
class Script : public sim::uart::Peer {
public:
    void begin(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        at_ = 0;
        chip_bytes_.clear();
    }

    // The CTS levels from the input, one a millisecond from now; the cycle at which CTS
    // is asserted for good.
    uint64_t schedule_cts() {
        sim::uart::release_cts(kPort);
        const size_t count = at_ < size_ ? data_[at_++] & kCtsBytesMask : 0;
        const uint64_t start = sim::cpu::cycles();
        uint64_t at = start;
        for (size_t i = 0; i < count && at_ < size_; ++i) {
            const uint8_t levels = data_[at_++];
            for (int bit = 0; bit < 8; ++bit) {
                const bool ready = (levels >> bit) & 1u;
                at += kCyclesPerMs;
                sim::cpu::event_at(at, [ready] { sim::uart::drive_cts(kPort, ready); });
            }
        }
        at += kCyclesPerMs;
        sim::cpu::event_at(at, [] { sim::uart::drive_cts(kPort, true); });
        return at;
    }

    void received(uint8_t byte, uint64_t) override {
        if (chip_bytes_.size() < kMaxChipBytes) chip_bytes_.push_back(byte);
        std::vector<uint8_t> answer;
        if (at_ < size_) {
            size_t stray = data_[at_++] & kStrayMask;
            if (stray > size_ - at_) stray = size_ - at_;
            answer.assign(data_ + at_, data_ + at_ + stray);
            at_ += stray;
        }
        answer.push_back(byte);
        sim::uart::send(kPort, answer.data(), answer.size());
    }

    const std::vector<uint8_t>& chip_bytes() const { return chip_bytes_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    std::vector<uint8_t> chip_bytes_;
};

Script script;

// The clocks and pins as the firmware's start leaves them, then USART0 as the link sets
// it up.
Intercom* claim_line() {
    vexo_hal_clock_init();
    vexo_hal_resources_init_early();
    vexo_hal_serial_control_init();
    Intercom* intercom = new Intercom();
    intercom->serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart0);
    vexo_check(intercom->serial != nullptr);
    vexo_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    vexo_hal_serial_set_hw_flow_control(intercom->serial, VexoHalSerialHwFlowControlRtsCts);
    sim::uart::attach(kPort, &script);
    return intercom;
}

// What the last input left on the line is gone: sent, echoed and read.
void empty_line(Intercom* intercom) {
    while (sim::uart::send_pending(kPort) > 0 || vexo_hal_serial_rx_available(intercom->serial)) {
        while (vexo_hal_serial_rx_available(intercom->serial)) (void)vexo_hal_serial_rx(intercom->serial);
        vexo_delay_tick(1);
    }
}

}  // namespace

void intercom_sync_feed(const uint8_t* data, size_t size) {
    static Intercom* const intercom = claim_line();
    script.begin(data, size);
    const uint64_t cts_settled = script.schedule_cts();

    vexo_check(intercom_sync_serial(intercom), "the sync failed against a side that answers every byte");
    const char* hash = version_get_githash(nullptr);
    const std::vector<uint8_t>& sent = script.chip_bytes();
    vexo_check(sent.size() == strlen(hash) && memcmp(sent.data(), hash, sent.size()) == 0,
               "the chip sent other bytes than its hash");

    // The next input starts on a quiet line, its CTS scripted from a clean start.
    const uint64_t now = sim::cpu::cycles();
    if (now <= cts_settled) vexo_delay_tick(static_cast<uint32_t>((cts_settled - now) / kCyclesPerMs) + 1);
    empty_line(intercom);
}

}  // namespace fuzz
