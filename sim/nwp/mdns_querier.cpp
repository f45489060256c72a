/*
 * Builds and parses Multicast DNS messages and carries them over the simulated IPv6 host.
 * encode_query writes a header, then questions, then known answers, with every name in full.
 * decode walks the header's four counts through get_name, get16 and get_record, following
 * compression pointers. It rejects any message whose sections do not end exactly at its last byte.
 * Querier joins the host to the group on construction, sends queries through the host, and later
 * scans the host's received datagrams, decoding each one sent from port 5353.
 */
#include "nwp/mdns_querier.h"

#include <cstdio>

#include "nwp/inet_bytes.h"

namespace sim::nwp::mdns {

namespace {

// The fixed DNS header: id, flags and four section counts, six 16-bit fields in all.
constexpr size_t kHeader = 12;
// The top bit of a class field carries a flag (unicast response in a question, cache flush in a
// record); the other 15 bits are the class.
constexpr uint16_t kTopBit = 0x8000;

// Big-endian, as every DNS field: 0x1234 goes out as 0x12 then 0x34.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Writes each dot-separated label behind its length byte and ends with a zero byte, without
// compression: "a.local" becomes 01 'a' 05 'local' 00, and an empty name is the single zero byte.
void put_name(std::vector<uint8_t>& out, const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

// Reads a name, following pointers (at most 64 of them); false when it is not one.
bool get_name(const std::vector<uint8_t>& in, size_t& at, std::string& name) {
    name.clear();
    // `cursor` walks the name while `at` moves only once: past the first pointer's two bytes, or
    // past the final zero when no pointer was met, so the caller resumes right after the name as
    // it sits in the record.
    size_t cursor = at;
    bool jumped = false;
    for (int hops = 0; hops < 64;) {
        if (cursor >= in.size()) return false;
        const uint8_t length = in[cursor];
        // A pointer: its low 14 bits are an offset from the start of the message, so C0 0C jumps
        // to byte 12. Only pointers count as hops, which stops a loop of pointers; labels always
        // move the cursor forward.
        if ((length & 0xC0) == 0xC0) {
            if (cursor + 1 >= in.size()) return false;
            if (!jumped) at = cursor + 2;
            jumped = true;
            cursor = size_t{length & 0x3Fu} << 8 | in[cursor + 1];
            ++hops;
            continue;
        }
        // Lengths 64 to 191 are neither a label nor a pointer.
        if (length > 63) return false;
        if (length == 0) {
            if (!jumped) at = cursor + 1;
            return true;
        }
        if (cursor + 1 + length > in.size()) return false;
        if (!name.empty()) name += '.';
        name.append(in.begin() + static_cast<long>(cursor + 1), in.begin() + static_cast<long>(cursor + 1 + length));
        cursor += 1 + length;
    }
    return false;
}

// Reads one big-endian 16-bit field and advances `at`, or fails without moving it when fewer than
// two bytes remain.
bool get16(const std::vector<uint8_t>& in, size_t& at, uint16_t& value) {
    if (at + 2 > in.size()) return false;
    value = be16(&in[at]);
    at += 2;
    return true;
}

// Reads a resource record: name, type, class, a TTL in two 16-bit halves and a data length that
// must fit in the message. `at` then moves past the whole data whatever the type, while a separate
// cursor decodes it; the raw bytes are kept in `data` too.
bool get_record(const std::vector<uint8_t>& in, size_t& at, Record& record) {
    uint16_t klass = 0;
    uint16_t ttl_high = 0;
    uint16_t ttl_low = 0;
    uint16_t length = 0;
    if (!get_name(in, at, record.name) || !get16(in, at, record.type) || !get16(in, at, klass) ||
        !get16(in, at, ttl_high) || !get16(in, at, ttl_low) || !get16(in, at, length) || at + length > in.size()) {
        return false;
    }
    // Class 0x8001 gives class 1 with the cache-flush bit set.
    record.klass = klass & static_cast<uint16_t>(~kTopBit);
    record.cache_flush = (klass & kTopBit) != 0;
    // Halves 0x0001 and 0x1194 give a TTL of 70036 seconds.
    record.ttl = uint32_t{ttl_high} << 16 | ttl_low;
    record.data.assign(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + length));
    size_t data_at = at;
    const size_t end = at + length;
    at = end;
    switch (record.type) {
        case kTypePtr:
            // The whole message is passed, not just the data, so a compressed target can point
            // back into earlier names; the target must still end exactly at the data's end.
            return get_name(in, data_at, record.target) && data_at == end;
        case kTypeSrv:
            return get16(in, data_at, record.priority) && get16(in, data_at, record.weight) &&
                   get16(in, data_at, record.port) && get_name(in, data_at, record.target) && data_at == end;
        case kTypeTxt:
            // Each string is a length byte and that many bytes; a string running past the data
            // fails the record, and empty data gives no strings.
            while (data_at < end) {
                const size_t size = in[data_at];
                if (data_at + 1 + size > end) return false;
                record.texts.emplace_back(in.begin() + static_cast<long>(data_at + 1),
                                          in.begin() + static_cast<long>(data_at + 1 + size));
                data_at += 1 + size;
            }
            return true;
        case kTypeAaaa:
            if (length != 16) return false;
            for (size_t i = 0; i < 16; ++i) record.address[i] = in[data_at + i];
            return true;
        // Other types keep only their raw bytes.
        default:
            return true;
    }
}

}  // namespace

Ipv6Address group() { return Ipv6Address{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB}; }

// One line per record; the TTL follows, then " flush" and a class only when they differ from the
// defaults.
std::string Record::describe() const {
    std::string text;
    switch (type) {
        case kTypePtr:
            text = "PTR " + name + " -> " + target;
            break;
        case kTypeSrv:
            text = "SRV " + name + " -> " + target + ":" + std::to_string(port) + " priority " +
                   std::to_string(priority) + " weight " + std::to_string(weight);
            break;
        case kTypeTxt:
            text = "TXT " + name;
            for (const std::string& t : texts) text += " \"" + t + "\"";
            break;
        case kTypeAaaa: {
            text = "AAAA " + name + " ";
            char group_text[8];
            // Eight 16-bit groups in lowercase hex with no shortening of zero runs, so every group
            // is written.
            for (size_t i = 0; i < 16; i += 2) {
                std::snprintf(group_text, sizeof group_text, i ? ":%x" : "%x", unsigned(address[i] << 8 | address[i + 1]));
                text += group_text;
            }
            break;
        }
        default:
            text = "type " + std::to_string(type) + " " + name;
            break;
    }
    text += " ttl " + std::to_string(ttl);
    if (cache_flush) text += " flush";
    if (klass != kClassIn) text += " class " + std::to_string(klass);
    return text;
}

// Flags are zero, the known answers fill the answer section, and the authority and additional
// counts are zero. Each known answer's `data` goes out as it stands, so it must already be in wire
// form, as pointer() builds it.
std::vector<uint8_t> encode_query(uint16_t id, const std::vector<Question>& questions,
                                  const std::vector<Record>& known_answers) {
    std::vector<uint8_t> out;
    put16(out, id);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(questions.size()));
    put16(out, static_cast<uint16_t>(known_answers.size()));
    put16(out, 0);
    put16(out, 0);
    for (const Question& q : questions) {
        put_name(out, q.name);
        put16(out, q.type);
        put16(out, static_cast<uint16_t>(q.klass | (q.unicast_response ? kTopBit : 0)));
    }
    for (const Record& r : known_answers) {
        put_name(out, r.name);
        put16(out, r.type);
        put16(out, static_cast<uint16_t>(r.klass | (r.cache_flush ? kTopBit : 0)));
        put16(out, static_cast<uint16_t>(r.ttl >> 16));
        put16(out, static_cast<uint16_t>(r.ttl));
        put16(out, static_cast<uint16_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

// Fills both the decoded target and its wire form in `data`, so the record can go out as a known
// answer; the class stays IN and cache flush off.
Record pointer(const std::string& name, const std::string& target, uint32_t ttl) {
    Record record;
    record.name = name;
    record.type = kTypePtr;
    record.ttl = ttl;
    record.target = target;
    put_name(record.data, target);
    return record;
}

// Fails on a message shorter than the header, on any entry that does not parse, and on bytes left
// over after the last counted record.
std::optional<Message> decode(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kHeader) return std::nullopt;
    Message message;
    message.id = be16(&bytes[0]);
    message.flags = be16(&bytes[2]);
    const uint16_t counts[4] = {be16(&bytes[4]), be16(&bytes[6]), be16(&bytes[8]), be16(&bytes[10])};
    size_t at = kHeader;
    for (uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        uint16_t klass = 0;
        if (!get_name(bytes, at, q.name) || !get16(bytes, at, q.type) || !get16(bytes, at, klass)) return std::nullopt;
        q.klass = klass & static_cast<uint16_t>(~kTopBit);
        q.unicast_response = (klass & kTopBit) != 0;
        message.questions.push_back(q);
    }
    // Header counts 1 to 3 feed answers, authorities and additionals in turn.
    std::vector<Record>* sections[3] = {&message.answers, &message.authorities, &message.additionals};
    for (size_t s = 0; s < 3; ++s) {
        for (uint16_t i = 0; i < counts[s + 1]; ++i) {
            Record r;
            if (!get_record(bytes, at, r)) return std::nullopt;
            sections[s]->push_back(r);
        }
    }
    if (at != bytes.size()) return std::nullopt;
    return message;
}

Querier::Querier(Ipv6Host& host) : host_(host) { host_.join(group()); }

void Querier::query(const std::vector<Question>& questions, const std::vector<Record>& known_answers,
                    uint16_t source_port, const std::optional<Ipv6Address>& destination, uint16_t id) {
    // Goes to port 5353 at the destination, or at the group when none is given; the source port
    // lets a query ask from a port other than 5353.
    host_.send_udp(destination.value_or(group()), source_port, kPort, encode_query(id, questions, known_answers));
}

// Rescans the host's received datagrams from index `from` on, keeping those sent from port 5353
// that decode; the rest are skipped silently. Passing the count seen by an earlier call yields
// only newer ones.
std::vector<Heard> Querier::heard(size_t from) const {
    std::vector<Heard> found;
    const std::vector<UdpDatagram>& all = host_.datagrams();
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].source_port != kPort) continue;
        std::optional<Message> message = decode(all[i].payload);
        if (message) found.push_back(Heard{all[i], *message});
    }
    return found;
}

}  // namespace sim::nwp::mdns
