// The BLE security and privacy calls: pairing, the LTK reply, the identity resolving
// key, the resolving list, address resolution and privacy mode, each one request to the
// network processor's controller.
#include <cstring>
#include <utility>

#include "rsi_ble.h"
#include "sdk/ble.h"
#include "sl_status.h"

namespace nwp = sim::nwp;

namespace {

constexpr int32_t kNullPointer = static_cast<int32_t>(SL_STATUS_NULL_POINTER);
// Length of every key this file sends. append_key always adds exactly this many bytes.
constexpr size_t kKeyBytes = 16;

// Copies the fixed-size address only when one is given. A null address leaves the request's
// default in place.
void put_address(nwp::BleRequest& request, const uint8_t* address) {
    if (address != nullptr) std::memcpy(request.address.data(), address, request.address.size());
}

// Appends exactly 16 bytes, the key or 16 zeros for null. This keeps two keys at fixed offsets:
// the first at 0 and the second at 16. A non-null key must point to at least 16 readable bytes.
void append_key(nwp::BleRequest& request, const uint8_t* key) {
    if (key == nullptr) {
        request.data.insert(request.data.end(), kKeyBytes, 0);
    } else {
        request.data.insert(request.data.end(), key, key + kKeyBytes);
    }
}

}  // namespace

extern "C" {

int32_t rsi_ble_smp_pair_response(const uint8_t* remote_address, uint8_t io_capability, uint8_t mitm_request) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::SmpPairResponse;
    put_address(request, remote_address);
    request.type = io_capability;
    request.value8 = mitm_request;
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_address, uint8_t reply_type, const uint8_t* ltk) {
    if (remote_address == nullptr) return kNullPointer;
    // Bit 0 of reply_type decides whether a key travels. For example, reply_type 1 requires ltk
    // and adds 16 bytes, while reply_type 0 sends no key and ignores ltk, even when it is null.
    if ((reply_type & 1u) != 0 && ltk == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::LtkReqReply;
    put_address(request, remote_address);
    request.type = reply_type;
    if ((reply_type & 1u) != 0) append_key(request, ltk);
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    if (irk == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::SetLocalIrk;
    append_key(request, irk);
    return sim::sdk::ble_call(std::move(request));
}

// No pointer is checked. A null address keeps the default, and null keys become zeros, so the data
// is always 32 bytes: the peer key and then the local key.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_address_type, const uint8_t* remote_address,
                           const uint8_t* peer_irk, const uint8_t* local_irk) {
    nwp::BleRequest request;
    request.op = nwp::BleOp::ResolvList;
    request.type = process_type;
    request.value8 = remote_address_type;
    put_address(request, remote_address);
    append_key(request, peer_irk);
    append_key(request, local_irk);
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    if (size == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::GetResolvingListSize;
    nwp::BleResponse response;
    const int32_t status = sim::sdk::ble_call(std::move(request), &response);
    // size is written only on success.
    if (status == 0) *size = response.value8;
    return status;
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout_s) {
    nwp::BleRequest request;
    request.op = nwp::BleOp::SetAddrResolutionEnable;
    request.type = enable;
    // The timeout rides in the first value16 slot; the other three are zero.
    request.value16 = {timeout_s, 0, 0, 0};
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_address_type, const uint8_t* remote_address, uint8_t privacy_mode) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::SetPrivacyMode;
    // As in rsi_ble_resolvlist, the address type goes in value8, while type carries this call's
    // own selector.
    request.value8 = remote_address_type;
    put_address(request, remote_address);
    request.type = privacy_mode;
    return sim::sdk::ble_call(std::move(request));
}

}  // extern "C"
