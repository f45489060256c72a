/*
 * Drives the frame bridge by reading the input as records and predicting, from the same bytes,
 * what must come out: refusals, invalid-length drops, bytes owed to the main processor and frames
 * the host must hear. Each record goes either to the link as a channel-2 payload or to the network
 * processor model as a raw packet. Once the chip falls quiet, it compares the service's counters,
 * the chip's channel-2 output and the host's log with those predictions. Each is measured as a
 * difference from what was there before the input.
 */
#include "wifi_data_rx_harness.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "nwp/nwp.h"
#include "wifi/wifi_i.h"
#include "wifi_world.h"

namespace fuzz {
namespace {

constexpr uint8_t kFromRadio = 0x80u;
constexpr uint8_t kGapFlag = 0x40u;
// Sizes wrap at 1600, so the two bytes 0xFF 0xFF give 65535 % 1600 = 1535.
constexpr size_t kSizeModulus = 1600;
// The radio's descriptor is 16 bytes ahead of the frame; its first two bytes hold the claimed
// length, little-endian.
constexpr size_t kDescriptor = 16;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kMinFrame = 60;
constexpr size_t kMaxFrame = 1514;

// Whether `needle` frames appear in `hay` in order (other frames may come between).
bool in_order(const std::vector<std::vector<uint8_t>>& hay, size_t from, const std::vector<std::vector<uint8_t>>& needle) {
    // Matching is greedy, one pass from `from`: needle A,A in hay A,B,A holds, while A,A in A,B
    // does not.
    size_t at = from;
    for (const auto& frame : needle) {
        while (at < hay.size() && hay[at] != frame) ++at;
        if (at == hay.size()) return false;
        ++at;
    }
    return true;
}

}  // namespace

void wifi_data_feed(const uint8_t* data, size_t size) {
    wifi::world_up();
    wifi::associate();
    wifi::forget_output();
    Wifi* service = wifi_net_get_instance();
    vexo_check(service != nullptr);

    const uint32_t drops_before = service->drop_count;
    const uint32_t invalid_before = service->rx_invalid_count;
    const size_t data_before = wifi::chip().data.size();
    const size_t heard_before = wifi::heard().size();
    uint32_t refused = 0;
    uint32_t invalid = 0;
    std::vector<uint8_t> to_main_processor;
    std::vector<std::vector<uint8_t>> to_radio;

    size_t at = 0;
    // One or two trailing bytes cannot form a record and are ignored; a size running past the end
    // is cut to what is left.
    while (at + 3 <= size) {
        const uint8_t header = data[at];
        size_t length = (size_t{data[at + 1]} | size_t{data[at + 2]} << 8) % kSizeModulus;
        at += 3;
        if (length > size - at) length = size - at;
        const uint8_t* bytes = data + at;
        at += length;
        if ((header & kFromRadio) == 0) {
            // Clamped before predicting, so the prediction and the delivered payload are the same
            // bytes.
            length = std::min<size_t>(length, INTERCOM_FRAME_DATA_SIZE_MAX);
            if (length < kEthernetHeader) {
                ++refused;
            } else if ((bytes[0] & 1u) != 0 || std::memcmp(bytes, wifi::host_mac().data(), 6) == 0) {
                to_radio.emplace_back(bytes, bytes + length);  // the host hears it
            }
            // Refused payloads are delivered too, so the drop count at the end covers them.
            wifi::deliver(IntercomChannelIdWifiData, bytes, length);
        } else {
            // A record shorter than 2 bytes reads a claim of 0, but it fails the 16-byte test
            // anyway.
            const size_t claimed = length >= 2 ? (size_t{bytes[0]} | size_t{bytes[1]} << 8) : 0;
            if (length < kDescriptor || claimed > length - kDescriptor || claimed > kMaxFrame) {
                ++invalid;
            } else {
                std::vector<uint8_t> frame(bytes + kDescriptor, bytes + kDescriptor + claimed);
                // A claim of 20 gets 40 zero bytes, and bytes 12 and 13 are then readable whatever
                // the claim, even 0.
                if (frame.size() < kMinFrame) frame.resize(kMinFrame, 0);
                // EtherType 0x86DD (IPv6) stays with the local stack, so nothing is owed to the
                // main processor.
                if (!(frame[12] == 0x86 && frame[13] == 0xDD)) {
                    to_main_processor.insert(to_main_processor.end(), frame.begin(), frame.end());
                }
            }
            // Every record goes to the model whole, descriptor included, valid or not.
            sim::nwp::model().post_raw_packet(std::vector<uint8_t>(bytes, bytes + length));
        }
        if (header & kGapFlag) vexo_delay_tick(1);
    }
    // Ends after 200 ms with no chip frame; stops the system if that quiet never comes within 60
    // s.
    wifi::settle(200, 60000);

    vexo_check(service->drop_count == drops_before + refused, "a refused frame was not counted");
    vexo_check(service->rx_invalid_count == invalid_before + invalid, "a received frame of a bad length was not counted");
    const std::vector<uint8_t>& sent = wifi::chip().data;
    // The chip's payloads are kept back to back, so content and order are checked, but not where
    // frames split.
    vexo_check(sent.size() - data_before == to_main_processor.size() &&
                   std::equal(to_main_processor.begin(), to_main_processor.end(), sent.begin() + data_before),
               "the main processor did not get the received frames whole and in order");
    vexo_check(in_order(wifi::heard(), heard_before, to_radio), "the radio did not get the main processor's frames");
}

}  // namespace fuzz
