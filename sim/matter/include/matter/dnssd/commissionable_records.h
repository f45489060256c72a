// The records of a commissionable node (the Matter standard's commissionable node
// discovery over DNS-SD, RFC 6763) and how a Multicast DNS responder answers queries
// for them (RFC 6762): the service `_matterc._udp` with its subtypes for the long and
// the short discriminator and for commissioning mode, the instance's SRV and TXT records,
// and the host's AAAA records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/dnssd/mdns_message.h"
#include "matter/dnssd/operational_records.h"
#include "matter/inet/interfaces.h"

namespace chip {
namespace Dnssd {

// What the records say.
struct CommissionableNode {
    // The instance name: 16 hexadecimal digits (capitals), new at each opening of a window.
    char instance_name[17] = {};
    // The host name: the 12 hexadecimal digits of the interface's MAC address.
    char host_name[13] = {};
    uint16_t port = 0;
    uint16_t long_discriminator = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    // 1 for a window opened with the device's own setup data, 2 for one an administrator
    // opened.
    uint8_t commissioning_mode = 0;
    uint32_t session_idle_interval_ms = 0;
    uint32_t session_active_interval_ms = 0;
    Inet::IPAddress addresses[kMaxHostAddresses];
    size_t address_count = 0;
};

// Records whose name holds a host name (SRV, AAAA) live 120 s; the others 75 minutes;
// in a reply to a one-shot (legacy) querier at most 10 s.
constexpr uint32_t kHostRecordTtl = 120;
constexpr uint32_t kServiceRecordTtl = 4500;
constexpr uint32_t kLegacyUnicastTtl = 10;
// A record is multicast at most once a second.
constexpr uint64_t kMulticastIntervalMs = 1000;

// Where a query came from.
struct QuerySource {
    // From a port other than 5353: a one-shot querier, answered by unicast as a
    // conventional DNS server would.
    bool legacy = false;
    // Sent to the group (not to the device's own address).
    bool to_group = true;
};

// What a query led to.
struct QueryOutcome {
    enum class Kind : uint8_t {
        kAnswered,         // one reply or two were written
        kNothingToAnswer,  // not about these records, or every answer known or just multicast
        kIgnored,          // a response, or a query of another opcode or with a response code
        kMalformed,        // refused: `error` says why
        kReplyTooLong,     // the reply would not fit in one message
    };
    Kind kind = Kind::kNothingToAnswer;
    Mdns::ParseError error = Mdns::ParseError::kNone;
    bool multicast = false;  // a reply for the group was written
    bool unicast = false;    // a reply for the querier was written
};

class RecordSet {
public:
    static constexpr size_t kMaxRecords = 6 + kMaxHostAddresses;

    void Build(const CommissionableNode& node);
    // The records of one fabric's operational instance (operational_records.cpp).
    void Build(const OperationalNode& node);
    void Clear() { mCount = 0; }
    bool IsEmpty() const { return mCount == 0; }
    size_t Count() const { return mCount; }

    // An unsolicited response holding every record: an announcement, or with `goodbye` the
    // same with TTL 0. It counts as a multicast of each record.
    void WriteAnnouncement(Mdns::MessageWriter& writer, bool goodbye, uint64_t now_ms);
    // Answers one query: the answers for the group into `multicast`, those for the querier
    // into `unicast` (each left empty when there is none). Answers the query already holds
    // with at least half their lifetime are left out, and so are records multicast less
    // than a second ago from the group's reply.
    QueryOutcome Answer(const Mdns::MessageReader& query, const QuerySource& source, uint64_t now_ms,
                        Mdns::MessageWriter& multicast, Mdns::MessageWriter& unicast);

private:
    enum NameIndex : uint8_t {
        kServiceName,
        kLongSubtypeName,
        kShortSubtypeName,
        kCommissioningModeSubtypeName,
        kInstanceName,
        kHostName,
        kNameCount,
        // An operational instance's one subtype takes the first subtype's place.
        kFabricSubtypeName = kLongSubtypeName,
    };
    struct Record {
        uint8_t name = 0;    // NameIndex
        uint8_t target = 0;  // NameIndex of a PTR's or SRV's target
        uint16_t type = 0;
        bool unique = false;  // SRV, TXT and AAAA: the cache-flush bit is set
        uint32_t ttl = 0;
        uint16_t port = 0;  // SRV
        uint8_t data[64] = {};  // TXT strings, or an AAAA address
        uint16_t data_length = 0;
        // Records that go into the additional section with this one as an answer.
        uint32_t additional = 0;
        bool multicast = false;
        uint64_t last_multicast_ms = 0;
    };
    using Mask = uint32_t;
    static_assert(kMaxRecords <= 32, "one bit a record");

    Record& Add(uint8_t name, uint16_t type);
    // After the instance's `pointers` PTR records: its SRV and TXT records, the host's
    // AAAA records, and the additional records each brings.
    void AddInstance(size_t pointers, uint16_t port, const uint8_t* txt, uint16_t txt_length,
                     const Inet::IPAddress* addresses, size_t address_count);
    Mask Matching(const Mdns::Question& question) const;
    bool SameData(const Record& record, const Mdns::MessageReader& message, const Mdns::RecordHeader& known) const;
    bool RecentlyMulticast(const Record& record, uint64_t now_ms) const;
    void WriteRecord(Mdns::MessageWriter& writer, const Record& record, uint32_t ttl, bool cache_flush) const;
    // Writes a reply of `answers` and the additional records they bring; for a legacy
    // querier with its id, its questions and short lifetimes.
    bool WriteReply(Mdns::MessageWriter& writer, Mask answers, Mask exclude, const Mdns::MessageReader* legacy_query,
                    const Mdns::Header* legacy_header, uint64_t now_ms, bool multicast);

    Mdns::Name mNames[kNameCount];
    Record mRecords[kMaxRecords];
    size_t mCount = 0;
};

}  // namespace Dnssd
}  // namespace chip
