// What the network processor's BLE controller (ble_controller.h) and the simulated
// phones (ble_phone.h) both speak: addresses, keys, UUIDs, resolvable private addresses
// and the protocol data units that travel between a phone and the controller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::nwp {

// A device address, least significant byte first (as the SDK holds it).
using BleAddress = std::array<uint8_t, 6>;
using Key = std::array<uint8_t, 16>;

// Address types on the air; the resolved ones as a connection event reports them.
constexpr uint8_t kAddressPublic = 0;
constexpr uint8_t kAddressRandom = 1;
constexpr uint8_t kAddressResolvedPublic = 2;
constexpr uint8_t kAddressResolvedRandom = 3;

// "AA:BB:CC:DD:EE:FF", most significant byte first.
std::string address_text(const BleAddress& address);
bool key_is_zero(const Key& key);

// Resolvable private addresses: the top two bits of the most significant byte are 01,
// the upper three bytes a random part, the lower three its hash under the owner's
// identity resolving key (AES-128).
bool is_resolvable(const BleAddress& address, uint8_t type);
BleAddress make_resolvable(const Key& irk, uint32_t random24);
bool resolves(const Key& irk, const BleAddress& address);

// A UUID of 16 or 128 bits, its bytes in the order of its text form (most significant
// first): 0x2A19 is {0x2A, 0x19}.
struct Uuid {
    uint8_t size = 0;  // 2 or 16; 0 for none
    std::array<uint8_t, 16> bytes{};

    static Uuid of16(uint16_t value);
    // "2A19", "0x2A19" or "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"; size 0 when not one.
    static Uuid parse(std::string_view text);
    // As an attribute protocol value carries it: least significant byte first.
    static Uuid from_att(const uint8_t* data, size_t size);
    std::vector<uint8_t> att_bytes() const;
    uint16_t value16() const { return size == 2 ? static_cast<uint16_t>(bytes[0] << 8 | bytes[1]) : 0; }
    std::string text() const;
    bool operator==(const Uuid& other) const = default;
};

// What a scan shows of the advertiser.
struct AdvertisingReport {
    BleAddress address{};  // as the advertiser shows it
    uint8_t address_type = kAddressPublic;
    uint8_t adv_type = 0;  // the advertising parameters' type (0x80 connectable, undirected)
    bool connectable = false;
    std::vector<uint8_t> data;  // the advertising bytes as sent
    // The scan-response bytes; none when the advertiser did not answer the scan request
    // (its filter policy does not admit this phone).
    std::optional<std::vector<uint8_t>> scan_response;
    // The advertiser's identity, when its address is private and this phone's bond holds
    // the key that resolves it.
    std::optional<BleAddress> resolved_identity;
    // The name of a Complete (or Shortened) Local Name structure in the data or the scan
    // response; empty when there is none.
    std::string name() const;
};

// Attribute types of the GATT structure.
constexpr uint16_t kUuidPrimaryService = 0x2800;
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidClientConfiguration = 0x2902;
constexpr uint16_t kUuidGapService = 0x1800;
constexpr uint16_t kUuidGattService = 0x1801;
constexpr uint16_t kUuidDeviceName = 0x2A00;
constexpr uint16_t kUuidAppearance = 0x2A01;
constexpr uint16_t kUuidServiceChanged = 0x2A05;

// Characteristic properties.
constexpr uint8_t kPropRead = 0x02;
constexpr uint8_t kPropWriteWithoutResponse = 0x04;
constexpr uint8_t kPropWrite = 0x08;
constexpr uint8_t kPropNotify = 0x10;
constexpr uint8_t kPropIndicate = 0x20;

// Attribute protocol errors a phone can see.
constexpr uint8_t kAttInvalidHandle = 0x01;
constexpr uint8_t kAttReadNotPermitted = 0x02;
constexpr uint8_t kAttWriteNotPermitted = 0x03;
constexpr uint8_t kAttInvalidPdu = 0x04;
constexpr uint8_t kAttRequestNotSupported = 0x06;
constexpr uint8_t kAttInvalidOffset = 0x07;
constexpr uint8_t kAttAttributeNotFound = 0x0A;
constexpr uint8_t kAttInvalidAttributeValueLength = 0x0D;
constexpr uint8_t kAttUnlikelyError = 0x0E;

// Disconnection reasons.
constexpr uint8_t kReasonRemoteUserTerminated = 0x13;
constexpr uint8_t kReasonLocalHostTerminated = 0x16;
constexpr uint8_t kReasonMicFailure = 0x3D;
constexpr uint8_t kReasonSupervisionTimeout = 0x08;  // the network processor went away

// The attribute protocol's default MTU, and the controller's own.
constexpr uint16_t kAttDefaultMtu = 23;
constexpr uint16_t kAttServerMtu = 247;

// Phone to controller and back: one attribute protocol PDU.
struct AttPdu {
    enum class Op : uint8_t {
        MtuRequest,
        MtuResponse,
        FindInformation,  // phone: handles from `handle` to `end`; controller: `entries`
        ReadRequest,      // `handle`, `offset` (a blob read when not 0)
        ReadResponse,     // `value`
        WriteRequest,
        WriteResponse,
        WriteCommand,
        PrepareWrite,
        ExecuteWrite,
        Notification,
        Indication,
        Confirmation,
        Error,  // `request` failed with `error` at `handle`
    };
    Op op = Op::Error;
    uint16_t handle = 0;
    uint16_t end = 0;
    uint16_t offset = 0;
    uint16_t mtu = 0;
    Op request = Op::Error;
    uint8_t error = 0;
    std::vector<uint8_t> value;
    struct Entry {
        uint16_t handle;
        Uuid type;
    };
    std::vector<Entry> entries;
};

// Phone to controller and back: the security manager's messages and the link layer's
// encryption, as far as Just Works pairing and encryption with a stored key need them.
struct SmpPdu {
    enum class Op : uint8_t {
        PairingRequest,    // phone: io_capability, auth_req, key distributions
        PairingResponse,   // controller: the host's answer
        PairingFailed,     // either side: `reason`
        EncryptionChange,  // controller: the link's encryption on (`reason` 0) or failed
        KeyDistribution,   // either side: the keys the sender distributes
        StartEncryption,   // phone: encrypt with the stored key (ltk, ediv, rand)
    };
    Op op = Op::PairingFailed;
    uint8_t io_capability = 0;
    uint8_t auth_req = 0;
    uint8_t max_key_size = 16;
    uint8_t initiator_keys = 0;
    uint8_t responder_keys = 0;
    uint8_t reason = 0;
    bool secure_connections = false;
    Key ltk{};
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    Key irk{};
    BleAddress identity{};
    uint8_t identity_type = 0;
};

// Security manager pairing-failed reasons.
constexpr uint8_t kSmpAuthenticationRequirements = 0x03;
constexpr uint8_t kSmpPairingNotSupported = 0x05;
constexpr uint8_t kSmpUnspecified = 0x08;
// An encryption that found no key (the host refused the request).
constexpr uint8_t kEncryptionKeyMissing = 0x06;

// Authentication requirement bits and key distribution bits.
constexpr uint8_t kAuthBonding = 0x01;
constexpr uint8_t kAuthMitm = 0x04;
constexpr uint8_t kAuthSecureConnections = 0x08;
constexpr uint8_t kKeyEnc = 0x01;
constexpr uint8_t kKeyId = 0x02;

// I/O capabilities.
constexpr uint8_t kIoDisplayOnly = 0;
constexpr uint8_t kIoDisplayYesNo = 1;
constexpr uint8_t kIoKeyboardOnly = 2;
constexpr uint8_t kIoNoInputNoOutput = 3;

// Remote feature bits a phone offers.
constexpr uint64_t kFeatureDataLengthExtension = 1u << 5;
constexpr uint64_t kFeature2mPhy = 1u << 8;

}  // namespace sim::nwp
