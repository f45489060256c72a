// The commissionable node's records and the answers to queries for them.
#include "matter/dnssd/commissionable_records.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "records_i.h"

namespace chip {
namespace Dnssd {

using namespace Mdns;

// Appends one length-prefixed character-string in DNS TXT form. For example, "D=3840" adds the
// byte 6 and then its six characters, so length grows by 7. A string that would not fit in `bytes`
// is dropped whole, never cut short.
void TxtData::Add(const char* text) {
    const size_t size = strlen(text);
    if (length + 1 + size > sizeof bytes) return;
    bytes[length] = static_cast<uint8_t>(size);
    memcpy(bytes + length + 1, text, size);
    length = static_cast<uint16_t>(length + 1 + size);
}

// Writes the idle and active intervals in milliseconds as two separate strings. For example, 500
// and 300 become "SII=500" and "SAI=300".
void TxtData::AddSessionIntervals(uint32_t idle_ms, uint32_t active_ms) {
    char text[32];
    snprintf(text, sizeof text, "SII=%lu", static_cast<unsigned long>(idle_ms));
    Add(text);
    snprintf(text, sizeof text, "SAI=%lu", static_cast<unsigned long>(active_ms));
    Add(text);
}

// Labels are appended in the order first, second, service, protocol, "local". So ("_L3840",
// "_sub") with "_matterc" and "_udp" gives _L3840._sub._matterc._udp.local. A null `first` or
// `second` is left out, so the same helper builds the bare service name and the instance names.
Name ServiceName(const char* service, const char* protocol, const char* first, const char* second) {
    Name name;
    if (first != nullptr) (void)name.AppendLabel(first);
    if (second != nullptr) (void)name.AppendLabel(second);
    (void)name.AppendLabel(service);
    (void)name.AppendLabel(protocol);
    (void)name.AppendLabel("local");
    return name;
}

namespace {

// With no arguments this gives _matterc._udp.local. With only `first` it gives an instance name
// under that service.
Name service_name(const char* first = nullptr, const char* second = nullptr) {
    return ServiceName("_matterc", "_udp", first, second);
}

}  // namespace

// Rebuilds the whole record set from `node`. Records are laid out in a fixed order: the PTR
// records first, then SRV, TXT and one AAAA per address. AddInstance depends on that order. The
// short discriminator keeps only the bits above the low eight: 3840 >> 8 gives "_S15", and 291 >>
// 8 gives "_S1". Each record's index is its bit in a Mask, so the order also fixes the bits.
void RecordSet::Build(const CommissionableNode& node) {
    char label[16];
    snprintf(label, sizeof label, "_L%u", static_cast<unsigned>(node.long_discriminator));
    mNames[kLongSubtypeName] = service_name(label, "_sub");
    snprintf(label, sizeof label, "_S%u", static_cast<unsigned>(node.long_discriminator >> 8));
    mNames[kShortSubtypeName] = service_name(label, "_sub");
    mNames[kCommissioningModeSubtypeName] = service_name("_CM", "_sub");
    mNames[kServiceName] = service_name();
    mNames[kInstanceName] = service_name(node.instance_name);
    mNames[kHostName].Clear();
    (void)mNames[kHostName].AppendLabel(node.host_name);
    (void)mNames[kHostName].AppendLabel("local");

    // The count is reset, so records from an earlier Build never survive.
    mCount = 0;
    for (const uint8_t name : {kServiceName, kLongSubtypeName, kShortSubtypeName, kCommissioningModeSubtypeName}) {
        // Commissioning mode's subtype is there only while in commissioning mode.
        if (name == kCommissioningModeSubtypeName && node.commissioning_mode == 0) continue;
        // Every PTR record points at the instance name, whichever subtype it is published under.
        Add(name, kTypePtr).target = kInstanceName;
    }
    TxtData txt;
    char text[32];
    snprintf(text, sizeof text, "D=%u", static_cast<unsigned>(node.long_discriminator));
    txt.Add(text);
    snprintf(text, sizeof text, "CM=%u", static_cast<unsigned>(node.commissioning_mode));
    txt.Add(text);
    snprintf(text, sizeof text, "VP=%u+%u", static_cast<unsigned>(node.vendor_id), static_cast<unsigned>(node.product_id));
    txt.Add(text);
    txt.AddSessionIntervals(node.session_idle_interval_ms, node.session_active_interval_ms);
    // At this point mCount equals the number of PTR records (three, or four with the
    // commissioning-mode subtype). AddInstance uses that count to link those records to the SRV,
    // TXT and AAAA records.
    AddInstance(mCount, node.port, txt.bytes, txt.length, node.addresses, node.address_count);
}

// Fills the next slot from a blank Record. Only PTR records are shared; every other type is unique
// and gets the cache-flush bit when written. SRV and AAAA take the host lifetime, while PTR and
// TXT take the service lifetime.
RecordSet::Record& RecordSet::Add(uint8_t name, uint16_t type) {
    Record& record = mRecords[mCount++];
    record = Record{};
    record.name = name;
    record.type = type;
    record.unique = type != kTypePtr;
    record.ttl = (type == kTypeSrv || type == kTypeAaaa) ? kHostRecordTtl : kServiceRecordTtl;
    return record;
}

void RecordSet::AddInstance(size_t pointers, uint16_t port, const uint8_t* txt_data, uint16_t txt_length,
                            const Inet::IPAddress* addresses, size_t address_count) {
    Record& srv = Add(kInstanceName, kTypeSrv);
    srv.target = kHostName;
    srv.port = port;
    // The index is kept now because each later Add moves mCount.
    const size_t srv_index = mCount - 1;

    Record& txt = Add(kInstanceName, kTypeTxt);
    // TXT data longer than the record's buffer is clamped to the buffer's size.
    const uint16_t length = txt_length < sizeof txt.data ? txt_length : static_cast<uint16_t>(sizeof txt.data);
    memcpy(txt.data, txt_data, length);
    txt.data_length = length;
    const size_t txt_index = mCount - 1;

    Mask host = 0;
    // At most kMaxHostAddresses AAAA records are made. Each one sets its own bit in `host`.
    for (size_t i = 0; i < address_count && i < kMaxHostAddresses; ++i) {
        Record& aaaa = Add(kHostName, kTypeAaaa);
        uint8_t bytes[16];
        addresses[i].ToIPv6Bytes(bytes);
        memcpy(aaaa.data, bytes, sizeof bytes);
        aaaa.data_length = sizeof bytes;
        host |= Mask{1} << (mCount - 1);
    }
    // A pointer brings the instance's SRV and TXT records and the host's addresses; the
    // SRV record brings the addresses.
    for (size_t i = 0; i < pointers; ++i) {
        // Records 0 to pointers-1 are the PTR records written by Build.
        mRecords[i].additional = Mask{1} << srv_index | Mask{1} << txt_index | host;
    }
    // The TXT and AAAA records bring no additionals.
    mRecords[srv_index].additional = host;
}

// The top class bit is the unicast-response flag, so it is masked off before comparing. Only class
// IN or ANY can match. The result has bit i set for each record i whose type and owner name fit
// the question.
RecordSet::Mask RecordSet::Matching(const Question& question) const {
    const uint16_t klass = question.klass & static_cast<uint16_t>(~kClassTopBit);
    if (klass != kClassIn && klass != kClassAny) return 0;
    Mask mask = 0;
    for (size_t i = 0; i < mCount; ++i) {
        const Record& record = mRecords[i];
        if ((question.type == kTypeAny || question.type == record.type) && question.name == mNames[record.name]) {
            mask |= Mask{1} << i;
        }
    }
    return mask;
}

// Compares the rdata of a querier's known answer with ours. An SRV record matches only with
// priority and weight both zero (as WriteRecord writes them) and the same port. Its target name,
// compressed or not, must then end exactly at the end of the rdata.
bool RecordSet::SameData(const Record& record, const MessageReader& message, const RecordHeader& known) const {
    const uint8_t* data = message.Data() + known.data_offset;
    switch (record.type) {
    case kTypePtr:
    case kTypeSrv: {
        size_t at = known.data_offset;
        if (record.type == kTypeSrv) {
            if (known.data_length < 6) return false;
            if (data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 0) return false;
            if ((data[4] << 8 | data[5]) != record.port) return false;
            at += 6;
        }
        Name target;
        const size_t end = known.data_offset + known.data_length;
        if (message.ReadName(at, target) != ParseError::kNone || at != end) return false;
        return target == mNames[record.target];
    }
    default:
        return known.data_length == record.data_length && memcmp(data, record.data, record.data_length) == 0;
    }
}

// Uses unsigned arithmetic on times in milliseconds. A record never multicast is never recent.
bool RecordSet::RecentlyMulticast(const Record& record, uint64_t now_ms) const {
    return record.multicast && now_ms - record.last_multicast_ms < kMulticastIntervalMs;
}

// The cache-flush bit goes only on unique records, and only when the caller asks for it.
void RecordSet::WriteRecord(MessageWriter& writer, const Record& record, uint32_t ttl, bool cache_flush) const {
    writer.WriteName(mNames[record.name]);
    writer.Write16(record.type);
    writer.Write16(static_cast<uint16_t>(kClassIn | (cache_flush && record.unique ? kClassTopBit : 0)));
    writer.Write32(ttl);
    writer.BeginData();
    switch (record.type) {
    case kTypePtr:
        writer.WriteName(mNames[record.target]);
        break;
    case kTypeSrv:
        writer.Write16(0);  // priority
        writer.Write16(0);  // weight
        writer.Write16(record.port);
        writer.WriteName(mNames[record.target]);
        break;
    default:
        writer.WriteBytes(record.data, record.data_length);
        break;
    }
    writer.EndData();
}

// Writes every record as an answer, with no questions. A goodbye writes lifetime 0 for each
// record. Each record is also marked as just multicast, so the group is not answered with it again
// within kMulticastIntervalMs.
void RecordSet::WriteAnnouncement(MessageWriter& writer, bool goodbye, uint64_t now_ms) {
    writer.Reset();
    Header header;
    header.flags = kFlagResponse | kFlagAuthoritative;
    header.answers = static_cast<uint16_t>(mCount);
    writer.WriteHeader(header);
    for (size_t i = 0; i < mCount; ++i) {
        WriteRecord(writer, mRecords[i], goodbye ? 0 : mRecords[i].ttl, true);
        mRecords[i].multicast = true;
        mRecords[i].last_multicast_ms = now_ms;
    }
}

// The additional section is the union of the answers' additional masks, minus the answers
// themselves and minus `exclude`. For example, answering only PTR record 1 adds the SRV, TXT and
// AAAA records.
bool RecordSet::WriteReply(MessageWriter& writer, Mask answers, Mask exclude, const MessageReader* legacy_query,
                           const Header* legacy_header, uint64_t now_ms, bool multicast) {
    writer.Reset();
    Mask additional = 0;
    for (size_t i = 0; i < mCount; ++i) {
        if (answers & (Mask{1} << i)) additional |= mRecords[i].additional;
    }
    additional &= ~answers & ~exclude;
    Header header;
    header.flags = kFlagResponse | kFlagAuthoritative;
    // A conventional reply takes the querier's id and question count. An mDNS reply keeps the
    // default header.
    if (legacy_header != nullptr) {
        header.id = legacy_header->id;
        header.questions = legacy_header->questions;
    }
    writer.WriteHeader(header);
    if (legacy_query != nullptr) {
        // A conventional reply repeats the questions.
        size_t at = kHeaderSize;
        for (uint16_t q = 0; q < header.questions; ++q) {
            Question question;
            (void)legacy_query->ReadQuestion(at, question);
            writer.WriteName(question.name);
            writer.Write16(question.type);
            writer.Write16(question.klass);
        }
    }
    uint16_t counts[2] = {0, 0};
    const Mask sections[2] = {answers, additional};
    for (size_t s = 0; s < 2; ++s) {
        for (size_t i = 0; i < mCount; ++i) {
            if ((sections[s] & (Mask{1} << i)) == 0) continue;
            Record& record = mRecords[i];
            const bool legacy = legacy_query != nullptr;
            // Conventional replies cap the lifetime at kLegacyUnicastTtl and carry no cache-flush
            // bit. Only replies sent to the group update the multicast times.
            WriteRecord(writer, record, legacy && record.ttl > kLegacyUnicastTtl ? kLegacyUnicastTtl : record.ttl, !legacy);
            ++counts[s];
            if (multicast) {
                record.multicast = true;
                record.last_multicast_ms = now_ms;
            }
        }
    }
    // The counts are written last, because the number of additionals is known only after the loop.
    // The authority count is always zero.
    writer.SetCounts(header.questions, counts[0], 0, counts[1]);
    // Returns false when the message did not fit in the writer.
    return !writer.Overflowed();
}

// Both writers are emptied first, so the caller sends nothing from a writer left empty.
QueryOutcome RecordSet::Answer(const MessageReader& query, const QuerySource& source, uint64_t now_ms,
                               MessageWriter& multicast, MessageWriter& unicast) {
    multicast.Reset();
    unicast.Reset();
    QueryOutcome outcome;
    Header header;
    outcome.error = query.ReadHeader(header);
    if (outcome.error != ParseError::kNone) {
        outcome.kind = QueryOutcome::Kind::kMalformed;
        return outcome;
    }
    // Responses (other responders' announcements and answers) and anything but a
    // standard query without error are not questions for this responder.
    if ((header.flags & kFlagResponse) != 0 || (header.flags & kOpcodeMask) != 0 || (header.flags & kRcodeMask) != 0) {
        outcome.kind = QueryOutcome::Kind::kIgnored;
        return outcome;
    }

    Mask to_group = 0;
    Mask to_querier = 0;
    size_t at = kHeaderSize;
    for (uint16_t q = 0; q < header.questions; ++q) {
        Question question;
        outcome.error = query.ReadQuestion(at, question);
        if (outcome.error != ParseError::kNone) {
            outcome.kind = QueryOutcome::Kind::kMalformed;
            return outcome;
        }
        // An empty set, for example after Build was not run, matches no question.
        const Mask matching = IsEmpty() ? 0 : Matching(question);
        const bool unicast_response = (question.klass & kClassTopBit) != 0;
        // The answer goes to the querier when the query is conventional, when it was not sent to
        // the group, or when the question sets the unicast-response bit. Otherwise it goes to the
        // group.
        if (source.legacy || !source.to_group || unicast_response) {
            to_querier |= matching;
        } else {
            to_group |= matching;
        }
    }
    // The querier's known answers: those that would be given with at least half their
    // lifetime left are not given again.
    Mask known = 0;
    // Known answers follow the questions, so `at` continues from the last question. For example,
    // our PTR lifetime of 4500 is suppressed by a known answer of 2250 or more.
    for (uint16_t a = 0; a < header.answers; ++a) {
        RecordHeader record;
        outcome.error = query.ReadRecord(at, record);
        if (outcome.error != ParseError::kNone) {
            outcome.kind = QueryOutcome::Kind::kMalformed;
            return outcome;
        }
        if ((record.klass & static_cast<uint16_t>(~kClassTopBit)) != kClassIn) continue;
        for (size_t i = 0; i < mCount; ++i) {
            const Record& ours = mRecords[i];
            if (ours.type == record.type && record.ttl >= ours.ttl / 2 && record.name == mNames[ours.name] &&
                SameData(ours, query, record)) {
                known |= Mask{1} << i;
            }
        }
    }
    // Known answers are withheld on both paths. Recent multicasts are withheld only from the
    // group, because a querier asking directly still gets them.
    to_group &= ~known;
    to_querier &= ~known;
    Mask recent = 0;
    for (size_t i = 0; i < mCount; ++i) {
        if (RecentlyMulticast(mRecords[i], now_ms)) recent |= Mask{1} << i;
    }
    to_group &= ~recent;

    // Nothing to send: the outcome keeps its default kind and both writers stay empty.
    if (to_group == 0 && to_querier == 0) return outcome;
    bool too_long = false;
    if (to_group != 0) {
        // Known and recent records are also kept out of the additionals.
        outcome.multicast = WriteReply(multicast, to_group, known | recent, nullptr, nullptr, now_ms, true);
        too_long = !outcome.multicast;
    }
    if (to_querier != 0) {
        outcome.unicast = WriteReply(unicast, to_querier, known, source.legacy ? &query : nullptr,
                                     source.legacy ? &header : nullptr, now_ms, false);
        too_long = too_long || !outcome.unicast;
    }
    // A reply that overflowed is emptied, so no partial message is sent.
    if (!outcome.multicast) multicast.Reset();
    if (!outcome.unicast) unicast.Reset();
    outcome.kind = too_long ? QueryOutcome::Kind::kReplyTooLong : QueryOutcome::Kind::kAnswered;
    return outcome;
}

}  // namespace Dnssd
}  // namespace chip
