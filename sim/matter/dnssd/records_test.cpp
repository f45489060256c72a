// The Multicast DNS messages, the commissionable node's and an operational node's records: names as the reader
// takes them or refuses them, the announcement's bytes, and the answers to queries (what
// is answered, to whom, what goes into the additional section, what known answers and
// the once-a-second rule leave out). The replies are read back with the simulated
// network's own querier (sim/nwp/mdns_querier.h).
#include "matter/dnssd/commissionable_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nwp/mdns_querier.h"

namespace {

using namespace chip::Dnssd;
using namespace chip::Dnssd::Mdns;
namespace q = sim::nwp::mdns;

using Bytes = std::vector<uint8_t>;

// The factory's setup data on an interface with MAC 02:4B:56:10:20:30.
CommissionableNode node() {
    // These fields feed the expected records below: instance_name names the instance, host_name
    // names the host, port 5540 (0x15A4) goes into the SRV data, and the rest become the subtypes
    // and TXT strings.
    CommissionableNode n;
    strcpy(n.instance_name, "0123456789ABCDEF");
    strcpy(n.host_name, "024B56102030");
    n.port = 5540;
    // Expected as _L3840 and as _S15, which is 3840 with its low eight bits dropped.
    n.long_discriminator = 3840;
    // The TXT string VP=65521+32769 is these two ids in decimal.
    n.vendor_id = 0xFFF1;
    n.product_id = 0x8001;
    n.commissioning_mode = 1;
    // These appear as SII=500 and SAI=300 in the TXT record.
    n.session_idle_interval_ms = 500;
    n.session_active_interval_ms = 300;
    const uint8_t link_local[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x4B, 0x56, 0xFF, 0xFE, 0x10, 0x20, 0x30};
    n.addresses[0] = chip::Inet::IPAddress::FromIPv6Bytes(link_local);
    // One address, so one AAAA record.
    n.address_count = 1;
    return n;
}

// Joins byte vectors in order, so that messages and expected bytes can be built from their parts.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The characters only, with no terminating zero.
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// A label in wire form: a length byte, then its text. For example, label("one") is 3,'o','n','e'.
Bytes label(const char* s) { return concat({{static_cast<uint8_t>(strlen(s))}, text(s)}); }

// ---- Names

TEST(MdnsNames, TheReaderRefusesWhatIsNotAName) {
    // Each name starts after a 12-byte header of zeros, so a pointer to 12 leads to the name's own
    // first byte.
    const Bytes header(12, 0);
    struct Case {
        const char* what;
        Bytes name;  // at offset 12
        ParseError error;
    };
    // Each name is read alone at offset 12, so nothing earlier holds a name. The pointer back into
    // its own name is refused although 12 lies behind it, because the name began there.
    const Case cases[] = {
        {"a label past the end", {5, 'a', 'b'}, ParseError::kTruncatedName},
        {"no root byte", {1, 'a'}, ParseError::kTruncatedName},
        {"a pointer cut in half", {0xC0}, ParseError::kTruncatedName},
        {"a pointer to itself", {0xC0, 12}, ParseError::kForwardPointer},
        {"a pointer forward", {0xC0, 14, 0}, ParseError::kForwardPointer},
        {"a pointer back into its own name", {1, 'a', 0xC0, 12}, ParseError::kForwardPointer},
        {"a label of type 0x40", {0x41, 'a', 0}, ParseError::kReservedLabel},
        {"a label of type 0x80", {0x81, 'a', 0}, ParseError::kReservedLabel},
    };
    for (const Case& c : cases) {
        const Bytes message = concat({header, c.name});
        const MessageReader reader(message.data(), message.size());
        size_t at = 12;
        Name name;
        // The case's description is printed on failure to tell the cases apart.
        EXPECT_EQ(reader.ReadName(at, name), c.error) << c.what;
    }

    // Longer than 255 bytes: five labels of 63 and their pointers back.
    Bytes longer = header;
    // Each label is 64 bytes on the wire: its length byte and 63 characters.
    const Bytes x63 = label(std::string(63, 'x').c_str());
    for (int i = 0; i < 5; ++i) longer.insert(longer.end(), x63.begin(), x63.end());
    longer.push_back(0);
    const MessageReader reader(longer.data(), longer.size());
    size_t at = 12;
    Name name;
    // The fourth label would bring the name to 257 bytes, so reading stops there.
    EXPECT_EQ(reader.ReadName(at, name), ParseError::kNameTooLong);

    // A chain of pointers each to the one before it, longer than any name needs.
    Bytes chain = header;
    // The root byte sits at 12, and pointer i sits at 13 + 2i.
    chain.push_back(0);  // the root, at 12
    for (size_t i = 0; i < 200; ++i) {
        // Pointer 0 leads to the root and each later one to the pointer just before it, so every
        // jump goes back.
        const size_t target = 12 + (i == 0 ? 0 : 1 + 2 * (i - 1));
        chain.push_back(static_cast<uint8_t>(0xC0 | target >> 8));
        chain.push_back(static_cast<uint8_t>(target));
    }
    const MessageReader chained(chain.data(), chain.size());
    // This is pointer 10, at 33: ten jumps back to pointer 0, then one more to the root, eleven in
    // all.
    size_t short_chain = 13 + 2 * 10;
    EXPECT_EQ(chained.ReadName(short_chain, name), ParseError::kNone);
    // at moves only past the first pointer's two bytes, not along the chain.
    EXPECT_EQ(short_chain, 13u + 2 * 10 + 2);
    // The last pointer, number 199, needs 200 jumps, more than ReadName allows.
    size_t long_chain = chain.size() - 2;
    EXPECT_EQ(chained.ReadName(long_chain, name), ParseError::kTooManyPointers);
}

TEST(MdnsNames, NamesCompareWithoutCaseAndTheWriterPointsBackToWhatItWrote) {
    Name a;
    ASSERT_TRUE(a.AppendLabel("_MatterC"));
    ASSERT_TRUE(a.AppendLabel("_UDP"));
    ASSERT_TRUE(a.AppendLabel("local"));
    Name b;
    ASSERT_TRUE(b.AppendLabel("_matterc"));
    ASSERT_TRUE(b.AppendLabel("_udp"));
    ASSERT_TRUE(b.AppendLabel("LOCAL"));
    // The same labels in different case compare equal.
    EXPECT_EQ(a, b);
    Name c = b;
    ASSERT_TRUE(c.AppendLabel("x"));
    // One more label makes the lengths differ, so the names are unequal before any byte is
    // compared.
    EXPECT_NE(a, c);
    // A label of 64 characters is refused, and c keeps its four labels.
    EXPECT_FALSE(c.AppendLabel(std::string(64, 'y').c_str()));

    uint8_t buffer[64];
    // 64 bytes hold the header and the three names below.
    MessageWriter writer(buffer, sizeof buffer);
    writer.WriteHeader(Header{});
    Name first;
    ASSERT_TRUE(first.AppendLabel("one"));
    ASSERT_TRUE(first.Append(b));
    // Written in full: its labels go at 12, 16, 25 and 30, and each becomes a target.
    writer.WriteName(first);
    Name second;
    ASSERT_TRUE(second.AppendLabel("two"));
    ASSERT_TRUE(second.Append(b));
    // Shares _matterc._udp.local with the first name, so "two" goes at 37, followed by a pointer
    // to 16.
    writer.WriteName(second);
    // The same name again is found whole at 37, so only a two-byte pointer is written.
    writer.WriteName(second);
    // LOCAL keeps the case it was first written in; the later names point at it rather than
    // repeating it.
    const Bytes expected = concat({Bytes(12, 0), label("one"), label("_matterc"), label("_udp"), label("LOCAL"), {0},
                                   label("two"), {0xC0, 16}, {0xC0, 37}});
    EXPECT_EQ(Bytes(writer.Data(), writer.Data() + writer.Length()), expected);

    // A write that does not fit leaves the writer overflowed.
    MessageWriter small(buffer, 14);
    small.WriteHeader(Header{});
    small.WriteName(first);
    EXPECT_TRUE(small.Overflowed());
}

// ---- The records

Bytes be32(uint32_t v) {
    // Most significant byte first, the order in which the message's 32-bit lifetimes are written.
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v)};
}

// A PTR record's type, class and lifetime.
Bytes pointer_fixed(uint32_t ttl) { return concat({{0x00, 0x0C, 0x00, 0x01}, be32(ttl)}); }

// The announcement of node(), byte for byte: every record in the answer section, each
// name compressed against those before it.
Bytes announcement(uint32_t service_ttl, uint32_t host_ttl) {
    // The PTR records carry the service lifetime and a class with no flush bit. The SRV and AAAA
    // records use the host lifetime and the TXT record the service lifetime, each with 0x80 in the
    // class's high byte, which the querier shows as flush.
    const Bytes ptr_fixed = pointer_fixed(service_ttl);
    // Each pointer byte below is an offset from the start of the message. Each data length counts
    // the record's data as written; for example, 0x13 is the instance's 17-byte label plus its
    // 2-byte pointer.
    return concat({
        {0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00},
        // 12: _matterc._udp.local PTR 0123456789ABCDEF._matterc._udp.local
        label("_matterc"), label("_udp"), label("local"), {0x00}, ptr_fixed, {0x00, 0x13},
        label("0123456789ABCDEF"), {0xC0, 12},
        // 62: _L3840._sub._matterc._udp.local PTR -> the instance at 43
        label("_L3840"), label("_sub"), {0xC0, 12}, ptr_fixed, {0x00, 0x02, 0xC0, 43},
        // 88: _S15._sub (the _sub at 69)
        label("_S15"), {0xC0, 69}, ptr_fixed, {0x00, 0x02, 0xC0, 43},
        // 107: _CM._sub
        label("_CM"), {0xC0, 69}, ptr_fixed, {0x00, 0x02, 0xC0, 43},
        // 125: the instance's SRV: priority 0, weight 0, port 5540, 024B56102030.local
        {0xC0, 43, 0x00, 0x21, 0x80, 0x01}, be32(host_ttl), {0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x15, 0xA4},
        label("024B56102030"), {0xC0, 26},
        // 158: its TXT
        {0xC0, 43, 0x00, 0x10, 0x80, 0x01}, be32(service_ttl), {0x00, 0x2B}, label("D=3840"), label("CM=1"),
        label("VP=65521+32769"), label("SII=500"), label("SAI=300"),
        // 213: the host (at 143) AAAA fe80::4b:56ff:fe10:2030
        {0xC0, 143, 0x00, 0x1C, 0x80, 0x01}, be32(host_ttl), {0x00, 0x10},
        {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x4B, 0x56, 0xFF, 0xFE, 0x10, 0x20, 0x30},
    });
}

// The announcement of `records` (or their goodbye), as written.
Bytes announced(RecordSet& records, bool goodbye) {
    uint8_t buffer[kMaxMessageSize];
    // A buffer of the largest message size, so an announcement that overflows it fails the test.
    MessageWriter writer(buffer, sizeof buffer);
    records.WriteAnnouncement(writer, goodbye, 0);
    EXPECT_FALSE(writer.Overflowed());
    // Only the bytes written, up to Length().
    return Bytes(buffer, buffer + writer.Length());
}

// The answers a querier reads from a message.
std::vector<std::string> answers_in(const Bytes& bytes) {
    // The querier's decoder turns each answer into one line of text, the form used by the expected
    // strings below.
    const auto message = q::decode(bytes);
    EXPECT_TRUE(message.has_value());
    std::vector<std::string> described;
    if (message) {
        for (const q::Record& r : message->answers) described.push_back(r.describe());
    }
    return described;
}

TEST(MdnsRecords, TheAnnouncementHoldsEveryRecordAndTheGoodbyeTheSameWithTtlZero) {
    RecordSet records;
    records.Build(node());
    // Lifetimes of 4500 s for the PTR and TXT records and 120 s for the SRV and AAAA records.
    EXPECT_EQ(announced(records, false), announcement(4500, 120));
    // The goodbye keeps every byte except the lifetimes, which are all zero.
    EXPECT_EQ(announced(records, true), announcement(0, 0));

    // What a querier reads from it.
    EXPECT_EQ(answers_in(announcement(4500, 120)), (std::vector<std::string>{
                             "PTR _matterc._udp.local -> 0123456789ABCDEF._matterc._udp.local ttl 4500",
                             "PTR _L3840._sub._matterc._udp.local -> 0123456789ABCDEF._matterc._udp.local ttl 4500",
                             "PTR _S15._sub._matterc._udp.local -> 0123456789ABCDEF._matterc._udp.local ttl 4500",
                             "PTR _CM._sub._matterc._udp.local -> 0123456789ABCDEF._matterc._udp.local ttl 4500",
                             "SRV 0123456789ABCDEF._matterc._udp.local -> 024B56102030.local:5540 priority 0 weight 0 "
                             "ttl 120 flush",
                             "TXT 0123456789ABCDEF._matterc._udp.local \"D=3840\" \"CM=1\" \"VP=65521+32769\" "
                             "\"SII=500\" \"SAI=300\" ttl 4500 flush",
                             "AAAA 024B56102030.local fe80:0:0:0:4b:56ff:fe10:2030 ttl 120 flush",
                         }));
}

TEST(MdnsRecords, AWindowOfAnAdministratorAdvertisesCommissioningModeTwo) {
    CommissionableNode n = node();
    // Only the commissioning mode and the discriminator change, so the other records keep their
    // form.
    n.commissioning_mode = 2;
    // 0x123 is 291, advertised as _L291. With its low eight bits dropped it is 1, hence _S1.
    n.long_discriminator = 0x123;
    RecordSet records;
    records.Build(n);
    uint8_t buffer[kMaxMessageSize];
    MessageWriter writer(buffer, sizeof buffer);
    records.WriteAnnouncement(writer, false, 0);
    const auto message = q::decode(Bytes(buffer, buffer + writer.Length()));
    ASSERT_TRUE(message.has_value());
    // Still seven records in the order of the full announcement, so indices 1, 2 and 5 are the
    // long and short discriminator subtypes and the TXT record.
    ASSERT_EQ(message->answers.size(), 7u);
    EXPECT_EQ(message->answers[1].name, "_L291._sub._matterc._udp.local");
    EXPECT_EQ(message->answers[2].name, "_S1._sub._matterc._udp.local");
    EXPECT_EQ(message->answers[5].texts,
              (std::vector<std::string>{"D=291", "CM=2", "VP=65521+32769", "SII=500", "SAI=300"}));
}

// ---- Answers

constexpr const char* kInstance = "0123456789ABCDEF._matterc._udp.local";
constexpr const char* kService = "_matterc._udp.local";
constexpr const char* kHost = "024B56102030.local";

// One decoded reply: its records as text, per section, and the id and question count that a legacy
// reply must echo.
struct Reply {
    std::vector<std::string> answers;
    std::vector<std::string> additionals;
    uint16_t id = 0;
    size_t questions = 0;
};

// The outcome of one query and what was written to each of its two destinations. An empty Reply
// means nothing was written there.
struct Replies {
    QueryOutcome outcome;
    Reply multicast;
    Reply unicast;
};

Reply read_reply(const uint8_t* data, size_t size) {
    Reply reply;
    // A writer of length zero sent nothing, so there is no reply to read.
    if (size == 0) return reply;
    const auto message = q::decode(Bytes(data, data + size));
    EXPECT_TRUE(message.has_value());
    if (!message) return reply;
    // Every reply, multicast or unicast, carries the same flags as the announcement header.
    EXPECT_EQ(message->flags, 0x8400);
    for (const q::Record& r : message->answers) reply.answers.push_back(r.describe());
    for (const q::Record& r : message->additionals) reply.additionals.push_back(r.describe());
    reply.id = message->id;
    reply.questions = message->questions.size();
    return reply;
}

// now_ms defaults to 10 s, so the once-a-second checks run on a clock well past zero. The default
// QuerySource gets multicast replies, as the first answer tests show.
Replies ask(RecordSet& records, const Bytes& query, QuerySource source = {}, uint64_t now_ms = 10'000) {
    uint8_t group[kMaxMessageSize];
    uint8_t querier[kMaxMessageSize];
    MessageWriter multicast(group, sizeof group);
    MessageWriter unicast(querier, sizeof querier);
    Replies replies;
    // Answer writes into both writers at once; which of them holds a reply depends on the
    // questions and the source.
    replies.outcome = records.Answer(MessageReader(query.data(), query.size()), source, now_ms, multicast, unicast);
    replies.multicast = read_reply(group, multicast.Length());
    replies.unicast = read_reply(querier, unicast.Length());
    return replies;
}

// The expected lines for the commissionable node's records, with the same lifetimes as the
// announcement.
const std::string kPtr = std::string("PTR _matterc._udp.local -> ") + kInstance + " ttl 4500";
const std::string kSrv = std::string("SRV ") + kInstance + " -> " + kHost + ":5540 priority 0 weight 0 ttl 120 flush";
const std::string kTxt = std::string("TXT ") + kInstance +
                         " \"D=3840\" \"CM=1\" \"VP=65521+32769\" \"SII=500\" \"SAI=300\" ttl 4500 flush";
const std::string kAaaa = std::string("AAAA ") + kHost + " fe80:0:0:0:4b:56ff:fe10:2030 ttl 120 flush";

// A PTR record from one of the _sub names to the instance.
std::string subtype_ptr(const char* subtype) {
    return std::string("PTR ") + subtype + "._sub._matterc._udp.local -> " + kInstance + " ttl 4500";
}

// One question and the records it gets, in the answer and the additional sections.
struct AnswerCase {
    const char* name;
    uint16_t type;
    std::vector<std::string> answers;
    std::vector<std::string> additionals;
};

// Each question asked of fresh records of `n`, to the group.
template <typename Node>
void expect_answers(const Node& n, const std::vector<AnswerCase>& cases) {
    // A fresh RecordSet for each case. A record just multicast is held back for a second, so at
    // the same clock it would empty the next case's reply.
    for (const AnswerCase& c : cases) {
        RecordSet records;
        records.Build(n);
        const Replies replies = ask(records, q::encode_query(0, {q::Question{c.name, c.type}}));
        // A question with no answer must leave the outcome kNothingToAnswer rather than kAnswered.
        EXPECT_EQ(replies.outcome.kind,
                  c.answers.empty() ? QueryOutcome::Kind::kNothingToAnswer : QueryOutcome::Kind::kAnswered)
            << c.name;
        EXPECT_EQ(replies.multicast.answers, c.answers) << c.name << " " << c.type;
        EXPECT_EQ(replies.multicast.additionals, c.additionals) << c.name << " " << c.type;
        // No question here sets the unicast bit, so nothing goes to the querier alone.
        EXPECT_TRUE(replies.unicast.answers.empty()) << c.name;
    }
}

TEST(MdnsAnswers, EachRecordIsAnsweredByNameAndTypeWithWhatGoesWithIt) {
    using V = std::vector<std::string>;
    // A PTR answer brings the instance's SRV and TXT records and the host's AAAA as additionals.
    // An SRV answer brings the AAAA. An ANY question on the instance is answered with both SRV and
    // TXT. A question in other case is matched like its lower-case form.
    expect_answers(node(), {
        {kService, q::kTypePtr, {kPtr}, {kSrv, kTxt, kAaaa}},
        {"_L3840._sub._matterc._udp.local", q::kTypePtr, {subtype_ptr("_L3840")}, {kSrv, kTxt, kAaaa}},
        {"_S15._sub._matterc._udp.local", q::kTypePtr, {subtype_ptr("_S15")}, {kSrv, kTxt, kAaaa}},
        {"_CM._sub._matterc._udp.local", q::kTypePtr, {subtype_ptr("_CM")}, {kSrv, kTxt, kAaaa}},
        {"_matterC._UDP.Local", q::kTypePtr, {kPtr}, {kSrv, kTxt, kAaaa}},
        {kInstance, q::kTypeSrv, {kSrv}, {kAaaa}},
        {kInstance, q::kTypeTxt, {kTxt}, {}},
        {kInstance, q::kTypeAny, {kSrv, kTxt}, {kAaaa}},
        {kHost, q::kTypeAaaa, {kAaaa}, {}},
        {kHost, q::kTypeAny, {kAaaa}, {}},
        // Not these records: the wrong type, another discriminator, another service.
        {kHost, q::kTypeTxt, {}, {}},
        {kInstance, q::kTypePtr, {}, {}},
        {"_L3841._sub._matterc._udp.local", q::kTypePtr, {}, {}},
        {"_matter._tcp.local", q::kTypePtr, {}, {}},
    });

    // Several questions: one reply, each record once, answers before additionals.
    RecordSet records;
    records.Build(node());
    // The third question repeats the first with class 255. The PTR is answered once, and the SRV,
    // already an answer, does not appear again among the additionals.
    const Replies both = ask(records, q::encode_query(0, {q::Question{kService, q::kTypePtr}, q::Question{kInstance, q::kTypeSrv},
                                                          q::Question{kService, q::kTypePtr, false, 255}}));
    EXPECT_EQ(both.multicast.answers, (V{kPtr, kSrv}));
    EXPECT_EQ(both.multicast.additionals, (V{kTxt, kAaaa}));
    // A class other than IN or ANY asks for nothing here.
    EXPECT_EQ(ask(records, q::encode_query(0, {q::Question{kHost, q::kTypeAaaa, false, 3}})).outcome.kind,
              QueryOutcome::Kind::kNothingToAnswer);
}

TEST(MdnsAnswers, TheQuerierGetsItsReplyByUnicastWhenItAsksOrQueriesFromAnotherPort) {
    using V = std::vector<std::string>;
    RecordSet records;
    records.Build(node());
    // The unicast-response bit: a reply of the same form to the querier alone.
    Replies qu = ask(records, q::encode_query(0x1234, {q::Question{kService, q::kTypePtr, true}}));
    EXPECT_TRUE(qu.multicast.answers.empty());
    EXPECT_EQ(qu.unicast.answers, (V{kPtr}));
    EXPECT_EQ(qu.unicast.additionals, (V{kSrv, kTxt, kAaaa}));
    // Id 0 and no questions: the same form as the multicast reply, not an echo of the query's
    // 0x1234.
    EXPECT_EQ(qu.unicast.id, 0);
    EXPECT_EQ(qu.unicast.questions, 0u);
    // A question of each kind: two replies.
    Replies mixed = ask(records, q::encode_query(0, {q::Question{kHost, q::kTypeAaaa, true}, q::Question{kInstance, q::kTypeTxt}}));
    EXPECT_EQ(mixed.unicast.answers, (V{kAaaa}));
    EXPECT_EQ(mixed.multicast.answers, (V{kTxt}));
    // Sent to the device's own address: to the querier.
    QuerySource direct;
    // With to_group false, the query came to the device's own address, so even a question without
    // the unicast bit is answered to the querier.
    direct.to_group = false;
    EXPECT_EQ(ask(records, q::encode_query(0, {q::Question{kInstance, q::kTypeTxt}}), direct).unicast.answers, (V{kTxt}));

    // A one-shot querier (another source port): a conventional reply with its id and its
    // questions, lifetimes of at most 10 s, no cache-flush bit.
    QuerySource legacy;
    legacy.legacy = true;
    // The reply echoes the id 0xBEEF and the one question. Every lifetime, 4500 or 120 in a
    // multicast reply, drops to 10, and no record carries flush.
    Replies one_shot = ask(records, q::encode_query(0xBEEF, {q::Question{kService, q::kTypePtr}}), legacy);
    EXPECT_TRUE(one_shot.multicast.answers.empty());
    EXPECT_EQ(one_shot.unicast.id, 0xBEEF);
    EXPECT_EQ(one_shot.unicast.questions, 1u);
    EXPECT_EQ(one_shot.unicast.answers, (V{std::string("PTR _matterc._udp.local -> ") + kInstance + " ttl 10"}));
    EXPECT_EQ(one_shot.unicast.additionals,
              (V{std::string("SRV ") + kInstance + " -> " + kHost + ":5540 priority 0 weight 0 ttl 10",
                 std::string("TXT ") + kInstance + " \"D=3840\" \"CM=1\" \"VP=65521+32769\" \"SII=500\" \"SAI=300\" ttl 10",
                 std::string("AAAA ") + kHost + " fe80:0:0:0:4b:56ff:fe10:2030 ttl 10"}));
}

TEST(MdnsAnswers, KnownAnswersWithHalfTheirLifetimeLeftAndRecentMulticastsAreNotRepeated) {
    using V = std::vector<std::string>;
    // Every case asks this same question; only the known answer sent with it changes.
    const std::vector<q::Question> ptr{q::Question{kService, q::kTypePtr}};
    struct Case {
        const char* what;
        q::Record known;
        V answers;
    };
    // Same name but a different instance as target, so it does not match the device's PTR.
    q::Record other_target = q::pointer(kService, "FFFFFFFFFFFFFFFF._matterc._udp.local", 4500);
    q::Record other_class = q::pointer(kService, kInstance, 4500);
    // Same name and target but class 3, so it is not a known answer for the IN record.
    other_class.klass = 3;
    // 2250 is half of 4500 and is enough to hold the answer back, while 2249 is not. Names and
    // targets are compared without case.
    const Case cases[] = {
        {"the answer with all its lifetime", q::pointer(kService, kInstance, 4500), {}},
        {"the answer with half its lifetime", q::pointer(kService, kInstance, 2250), {}},
        {"the answer with less than half", q::pointer(kService, kInstance, 2249), {kPtr}},
        {"the answer in capitals", q::pointer("_MATTERC._udp.local", "0123456789abcdef._matterc._udp.LOCAL", 4500), {}},
        {"another instance", other_target, {kPtr}},
        {"another class", other_class, {kPtr}},
    };
    for (const Case& c : cases) {
        RecordSet records;
        records.Build(node());
        // The third argument lists the querier's known answers.
        const Replies replies = ask(records, q::encode_query(0, ptr, {c.known}));
        EXPECT_EQ(replies.multicast.answers, c.answers) << c.what;
        EXPECT_EQ(replies.outcome.kind,
                  c.answers.empty() ? QueryOutcome::Kind::kNothingToAnswer : QueryOutcome::Kind::kAnswered)
            << c.what;
    }
    // A known SRV record leaves it out of the additional section too.
    RecordSet records;
    records.Build(node());
    q::Record srv;
    srv.name = kInstance;
    srv.type = q::kTypeSrv;
    srv.ttl = 120;
    // Port 5540 and the host name written out in full, without compression. It still counts as the
    // device's SRV record.
    srv.data = concat({{0, 0, 0, 0, 0x15, 0xA4}, label("024B56102030"), label("local"), {0}});
    Replies with_srv = ask(records, q::encode_query(0, ptr, {srv}));
    // The SRV was sent only as a known answer, not asked for, yet it drops out of the PTR reply's
    // additionals.
    EXPECT_EQ(with_srv.multicast.additionals, (V{kTxt, kAaaa}));

    // A record multicast less than a second ago is not multicast again (the querier got
    // it); a unicast reply is not held back.
    RecordSet recent;
    recent.Build(node());
    // At 10,000 ms the PTR goes out by multicast, with SRV, TXT and AAAA as additionals.
    EXPECT_EQ(ask(recent, q::encode_query(0, ptr), {}, 10'000).multicast.answers, (V{kPtr}));
    // 999 ms later the same multicast answer is held back, leaving nothing to answer.
    EXPECT_EQ(ask(recent, q::encode_query(0, ptr), {}, 10'999).outcome.kind, QueryOutcome::Kind::kNothingToAnswer);
    // A question with the unicast bit at the same moment is still answered.
    EXPECT_EQ(ask(recent, q::encode_query(0, {q::Question{kService, q::kTypePtr, true}}), {}, 10'999).unicast.answers,
              (V{kPtr}));
    // The SRV record went out with the pointer as an additional record.
    EXPECT_EQ(ask(recent, q::encode_query(0, {q::Question{kInstance, q::kTypeAny}}), {}, 10'500).multicast.answers, (V{}));
    // At exactly 1000 ms after the last multicast, the PTR is multicast again.
    EXPECT_EQ(ask(recent, q::encode_query(0, ptr), {}, 11'000).multicast.answers, (V{kPtr}));
}

TEST(MdnsAnswers, ResponsesAndOtherOperationsAreIgnoredAndBrokenQueriesRefused) {
    RecordSet records;
    records.Build(node());
    Bytes query = q::encode_query(0, {q::Question{kService, q::kTypePtr}});
    struct Case {
        const char* what;
        Bytes message;
        QueryOutcome::Kind kind;
        ParseError error;
    };
    Bytes response = query;
    // Sets the response bit in the flags' high byte.
    response[2] = 0x84;
    Bytes update = query;
    update[2] = 0x28;  // opcode 5
    Bytes with_rcode = query;
    // A nonzero response code in the low bits of the flags' second byte.
    with_rcode[3] = 0x03;
    // Drops the question's class.
    Bytes cut_question(query.begin(), query.end() - 2);
    Bytes more_questions = query;
    // Claims two questions where one is present, so the second is read as a name that runs off the
    // end.
    more_questions[5] = 2;
    Bytes cut_answer = q::encode_query(0, {q::Question{kService, q::kTypePtr}}, {q::pointer(kService, kInstance, 4500)});
    // Cuts three bytes from the end of the known answer's PTR data.
    cut_answer.resize(cut_answer.size() - 3);
    // One question whose name is "a" followed by a pointer to its own start at 12.
    Bytes looped = concat({Bytes{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, label("a"), {0xC0, 12}, {0, 12, 0, 1}});
    // Ignored messages report no parse error. Malformed ones report the reader's error for the
    // first field that fails.
    const Case cases[] = {
        {"a response", response, QueryOutcome::Kind::kIgnored, ParseError::kNone},
        {"another opcode", update, QueryOutcome::Kind::kIgnored, ParseError::kNone},
        {"a response code", with_rcode, QueryOutcome::Kind::kIgnored, ParseError::kNone},
        {"eleven bytes", Bytes(11, 0), QueryOutcome::Kind::kMalformed, ParseError::kTruncatedHeader},
        {"a question cut short", cut_question, QueryOutcome::Kind::kMalformed, ParseError::kTruncatedQuestion},
        {"a question too many", more_questions, QueryOutcome::Kind::kMalformed, ParseError::kTruncatedName},
        {"a known answer cut short", cut_answer, QueryOutcome::Kind::kMalformed, ParseError::kTruncatedRecord},
        {"a name that loops", looped, QueryOutcome::Kind::kMalformed, ParseError::kForwardPointer},
    };
    for (const Case& c : cases) {
        const Replies replies = ask(records, c.message);
        EXPECT_EQ(replies.outcome.kind, c.kind) << c.what;
        EXPECT_EQ(replies.outcome.error, c.error) << c.what;
        // Neither an ignored nor a malformed message produces any reply.
        EXPECT_TRUE(replies.multicast.answers.empty() && replies.unicast.answers.empty()) << c.what;
    }
    // A one-shot querier whose questions would not fit into one reply gets none.
    std::vector<q::Question> many;
    // Each name is three 60-character labels plus local, which is 190 bytes on the wire, or 194
    // with type and class. That makes 1552 bytes for the eight, all of which a legacy reply must
    // echo.
    for (char c = 'a'; c < 'i'; ++c) {
        many.push_back(q::Question{std::string(60, c) + "." + std::string(60, c) + "." + std::string(60, c) + ".local",
                                   q::kTypeAny});
    }
    // Gives the reply something to answer, so its length is what is being checked.
    many.push_back(q::Question{kService, q::kTypePtr});
    QuerySource legacy;
    legacy.legacy = true;
    EXPECT_EQ(ask(records, q::encode_query(1, many), legacy).outcome.kind, QueryOutcome::Kind::kReplyTooLong);
    // Nothing is advertised: nothing answered.
    RecordSet empty;
    // A RecordSet that was never built answers nothing, not even the service question.
    EXPECT_EQ(ask(empty, query).outcome.kind, QueryOutcome::Kind::kNothingToAnswer);
}

// ---- An operational node's records

// Node 1234 on the fabric whose compressed id is 87E1B004E235A130, on the same host.
OperationalNode operational() {
    OperationalNode n;
    // Printed as these 16 hex digits in the instance and subtype names.
    n.compressed_fabric_id = 0x87E1B004E235A130;
    // 1234 is 0x4D2, which ends the instance name.
    n.node_id = 1234;
    strcpy(n.host_name, "024B56102030");
    n.port = 5540;
    n.session_idle_interval_ms = 500;
    n.session_active_interval_ms = 300;
    // The same address as the commissionable node, so the expected kAaaa line is shared.
    n.addresses[0] = node().addresses[0];
    n.address_count = 1;
    return n;
}

// The compressed fabric id, a dash and the node id, each as 16 upper-case hex digits.
constexpr const char* kOperationalInstance = "87E1B004E235A130-00000000000004D2._matter._tcp.local";
constexpr const char* kOperationalService = "_matter._tcp.local";
constexpr const char* kFabricSubtype = "_I87E1B004E235A130._sub._matter._tcp.local";

// The announcement of operational(), byte for byte.
Bytes operational_announcement(uint32_t service_ttl, uint32_t host_ttl) {
    // Five answers: the service PTR, the subtype PTR, SRV, TXT and AAAA. The lifetimes split as in
    // the commissionable announcement.
    const Bytes ptr_fixed = pointer_fixed(service_ttl);
    return concat({
        {0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00},
        // 12: _matter._tcp.local (_tcp at 20, local at 25) PTR the instance at 42
        label("_matter"), label("_tcp"), label("local"), {0x00}, ptr_fixed, {0x00, 0x24},
        label("87E1B004E235A130-00000000000004D2"), {0xC0, 12},
        // 78: the fabric's subtype PTR the instance
        label("_I87E1B004E235A130"), label("_sub"), {0xC0, 12}, ptr_fixed, {0x00, 0x02, 0xC0, 42},
        // 116: the SRV record: priority 0, weight 0, port 5540, 024B56102030.local
        {0xC0, 42, 0x00, 0x21, 0x80, 0x01}, be32(host_ttl), {0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x15, 0xA4},
        label("024B56102030"), {0xC0, 25},
        // 149: the TXT record: the session intervals
        {0xC0, 42, 0x00, 0x10, 0x80, 0x01}, be32(service_ttl), {0x00, 0x10}, label("SII=500"), label("SAI=300"),
        // 177: the host (at 134) AAAA fe80::4b:56ff:fe10:2030
        {0xC0, 134, 0x00, 0x1C, 0x80, 0x01}, be32(host_ttl), {0x00, 0x10},
        {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x4B, 0x56, 0xFF, 0xFE, 0x10, 0x20, 0x30},
    });
}

const std::string kOperationalPtr = std::string("PTR _matter._tcp.local -> ") + kOperationalInstance + " ttl 4500";
const std::string kFabricPtr = std::string("PTR ") + kFabricSubtype + " -> " + kOperationalInstance + " ttl 4500";
const std::string kOperationalSrv =
    std::string("SRV ") + kOperationalInstance + " -> " + kHost + ":5540 priority 0 weight 0 ttl 120 flush";
const std::string kOperationalTxt = std::string("TXT ") + kOperationalInstance + " \"SII=500\" \"SAI=300\" ttl 4500 flush";

TEST(MdnsOperationalRecords, TheAnnouncementHoldsTheServiceTheFabricsSubtypeTheInstanceAndTheHost) {
    char name[kOperationalInstanceNameSize];
    MakeOperationalInstanceName(operational(), name);
    // Both ids are zero-padded to 16 digits.
    EXPECT_STREQ(name, "87E1B004E235A130-00000000000004D2");
    OperationalNode small = operational();
    small.compressed_fabric_id = 0xA;
    // Shows the padding of a short fabric id, with every digit of a large node id kept.
    small.node_id = 0xFFFFFFFEFFFFFFFF;
    MakeOperationalInstanceName(small, name);
    EXPECT_STREQ(name, "000000000000000A-FFFFFFFEFFFFFFFF");

    RecordSet records;
    records.Build(operational());
    // Two PTR records, then SRV, TXT and AAAA.
    EXPECT_EQ(records.Count(), 5u);
    EXPECT_EQ(announced(records, false), operational_announcement(4500, 120));
    // The goodbye: the same with lifetime 0.
    EXPECT_EQ(announced(records, true), operational_announcement(0, 0));
    EXPECT_EQ(answers_in(operational_announcement(4500, 120)), (std::vector<std::string>{kOperationalPtr, kFabricPtr, kOperationalSrv, kOperationalTxt, kAaaa}));
}

TEST(MdnsOperationalRecords, QueriesForTheServiceTheSubtypeAndTheInstanceAreAnswered) {
    // The subtype is also matched without case (_i…). A neighbouring fabric id, the commissionable
    // service, _udp and a neighbouring node id get nothing.
    expect_answers(operational(), {
        {kOperationalService, q::kTypePtr, {kOperationalPtr}, {kOperationalSrv, kOperationalTxt, kAaaa}},
        {"_MATTER._TCP.local", q::kTypePtr, {kOperationalPtr}, {kOperationalSrv, kOperationalTxt, kAaaa}},
        {kFabricSubtype, q::kTypePtr, {kFabricPtr}, {kOperationalSrv, kOperationalTxt, kAaaa}},
        {"_i87e1b004e235a130._sub._matter._tcp.local", q::kTypePtr, {kFabricPtr}, {kOperationalSrv, kOperationalTxt, kAaaa}},
        {kOperationalInstance, q::kTypeSrv, {kOperationalSrv}, {kAaaa}},
        {kOperationalInstance, q::kTypeTxt, {kOperationalTxt}, {}},
        {kOperationalInstance, q::kTypeAny, {kOperationalSrv, kOperationalTxt}, {kAaaa}},
        {kHost, q::kTypeAaaa, {kAaaa}, {}},
        // Another fabric, the commissionable service, the wrong protocol.
        {"_I87E1B004E235A131._sub._matter._tcp.local", q::kTypePtr, {}, {}},
        {kService, q::kTypePtr, {}, {}},
        {"_matter._udp.local", q::kTypePtr, {}, {}},
        {"87E1B004E235A130-00000000000004D3._matter._tcp.local", q::kTypeSrv, {}, {}},
    });
    // A querier that knows the pointer already gets nothing more.
    RecordSet records;
    records.Build(operational());
    // The known PTR has its full 4500 s lifetime, so nothing is left to send, not even the
    // additionals.
    const Replies known = ask(records, q::encode_query(0, {q::Question{kOperationalService, q::kTypePtr}},
                                                       {q::pointer(kOperationalService, kOperationalInstance, 4500)}));
    EXPECT_EQ(known.outcome.kind, QueryOutcome::Kind::kNothingToAnswer);
}

}  // namespace
