// The factory's Matter credentials on the booted device: the main processor hands over
// the factory's certification declaration at start, and a commissioner's attestation
// request gets it back with the factory's certificates and a signature that the device
// attestation certificate's key verifies. A flash image kept from a build that wrote
// filler in place of the credentials gets the factory's records at its next boot; the
// records a person added stay.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "flash/flash.h"
#include "matter/app/clusters.h"
#include "matter/core/tlv.h"
#include "matter_testing/bytes.h"
#include "matter_testing/certificate_check.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"

namespace {

using namespace chip;
using Bytes = std::vector<uint8_t>;
using matter_testing::le;
using sim::mainproc::MatterType;
namespace OperationalCredentials = app::Clusters::OperationalCredentials;

Bytes bytes_of(ByteSpan span) { return Bytes(span.begin(), span.end()); }

// The byte-string fields of a TLV structure, by context tag.
std::map<uint8_t, Bytes> octet_fields(const Bytes& tlv) {
    std::map<uint8_t, Bytes> fields;
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    TLV::TLVType outer;
    if (reader.Next() != CHIP_NO_ERROR || reader.EnterContainer(outer) != CHIP_NO_ERROR) return fields;
    while (reader.Next() == CHIP_NO_ERROR) {
        ByteSpan value;
        if (reader.Get(value) == CHIP_NO_ERROR) fields[static_cast<uint8_t>(TLV::TagNumFromTag(reader.GetTag()))] = bytes_of(value);
    }
    return fields;
}

// Fields { tag: value } of one command.
matter_testing::FieldWriter field(uint8_t tag, const Bytes& value) {
    return [tag, value](TLV::TLVWriter& w) {
        TLV::TLVType outer;
        ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(w.Put(TLV::ContextTag(tag), ByteSpan(value.data(), value.size())));
        return w.EndContainer(outer);
    };
}

matter_testing::FieldWriter certificate_type(uint8_t type) {
    return [type](TLV::TLVWriter& w) {
        TLV::TLVType outer;
        ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), type));
        return w.EndContainer(outer);
    };
}

// On the network, with the window open, a commissioner on PASE asks for attestation and
// the certificate chain: it gets the factory's declaration, DAC and PAI, and a signature
// of the elements and its session's challenge (16 zero bytes with the test driver) by the
// DAC's key.
void expect_factory_attestation(booted::Device& d) {
    const matter_testing::FactoryFiles factory = matter_testing::FactoryCredentials();
    // The commissioner reaches the device on its network: the main processor joins it to
    // KovaHome first.
    d.wifi.init();
    ASSERT_TRUE(d.wifi.wait_reply(5000, [](const sim::mainproc::WifiReply& r) { return r.type == 0; }).has_value());
    d.wifi.connect("KovaHome", "kovalume-demo", 2);
    const auto connected = d.wifi.wait_reply(30000, [](const sim::mainproc::WifiReply& r) { return r.type == 2; });
    ASSERT_TRUE(connected.has_value() && connected->status == 0);
    d.matter.commission();
    ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
    matter_testing::EdgeDriver controller;
    ASSERT_EQ(controller.EstablishPase(), CHIP_NO_ERROR);

    const Bytes nonce(32, 0xA5);
    const matter_testing::InvokeResult attestation = controller.Invoke(
        0, OperationalCredentials::Id, OperationalCredentials::Commands::AttestationRequest::Id, field(0, nonce));
    ASSERT_TRUE(attestation.has_response);
    std::map<uint8_t, Bytes> response = octet_fields(attestation.response);
    const Bytes elements = response[0];
    const std::map<uint8_t, Bytes> inner = octet_fields(elements);
    ASSERT_EQ(inner.count(1), 1u);
    EXPECT_EQ(inner.at(1), bytes_of(factory.declaration));
    EXPECT_EQ(inner.at(2), nonce);
    Bytes signed_message = elements;
    signed_message.insert(signed_message.end(), 16, 0);
    EXPECT_TRUE(matter_testing::SignedWithCertificateKey(
        factory.dac_cert, ByteSpan(signed_message.data(), signed_message.size()),
        ByteSpan(response[1].data(), response[1].size())));

    const struct {
        uint8_t type;
        ByteSpan expected;
    } chain[] = {{1, factory.dac_cert}, {2, factory.pai_cert}};
    for (const auto& c : chain) {
        const matter_testing::InvokeResult certificate =
            controller.Invoke(0, OperationalCredentials::Id, OperationalCredentials::Commands::CertificateChainRequest::Id,
                              certificate_type(c.type));
        ASSERT_TRUE(certificate.has_response) << "certificate type " << unsigned{c.type};
        EXPECT_EQ(octet_fields(certificate.response)[0], bytes_of(c.expected)) << "certificate type " << unsigned{c.type};
    }
}

TEST(MatterCredentials, ACommissionerGetsTheFactorysDeclarationCertificatesAndSignature) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        expect_factory_attestation(d);
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

// ---- A kept flash image

Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

struct Record {
    unsigned type;
    unsigned id;
    Bytes data;
};

// What earlier builds provisioned, in their order: the attestation items were filler.
std::vector<Record> filler_records() {
    Bytes verifier(97), scalar(32);
    for (size_t i = 0; i < verifier.size(); ++i) verifier[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < scalar.size(); ++i) scalar[i] = static_cast<uint8_t>(i + 1);
    return {
        {14, 0, text("SPAKE2P Key Salt")},
        {14, 1, verifier},
        {14, 2, le(1000, 4)},
        {14, 3, le(3840, 2)},
        {14, 4, le(20202021, 4)},
        {15, 0, le(0xFFF1, 2)},
        {15, 1, le(0x8001, 2)},
        {15, 2, text("Kovalume")},
        {15, 3, text("Kovalume status light")},
        {15, 7, text("KV-0001")},
        {15, 8, {0xEA, 0x07, 12, 1}},
        {13, 0, scalar},
        {13, 1, text("device attestation certificate")},
        {13, 2, text("product attestation intermediate")},
    };
}

// A TLS device certificate that a person put in after them.
const Record kTlsCertificate{12, 0x11, text("a TLS device certificate of the person's own")};

// `crypto write` of a record in partition Main, plain (flags 0); whether it succeeded.
bool crypto_write(const Record& r) {
    char head[64];
    std::snprintf(head, sizeof head, "crypto write 0 %u %X 0 %zu ", r.type, r.id, r.data.size());
    return booted::shell_command(head + matter_testing::to_hex(r.data)).find(" write SUCCESS\r\nRET: 0\r\n") != std::string::npos;
}

// The data `crypto read` shows of a record ("%08lx: " then "%02x " a byte, lines of them).
Bytes crypto_read(unsigned type, unsigned id) {
    char line[40];
    std::snprintf(line, sizeof line, "crypto read 0 %u %X", type, id);
    const std::string answer = booted::shell_command(line);
    Bytes data;
    size_t at = answer.find("key_data:\r\n");
    if (at == std::string::npos) return data;
    at += 11;
    for (;;) {
        const size_t end = answer.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const std::string line = answer.substr(at, end - at);
        for (size_t i = 10; i + 2 <= line.size(); i += 3) data.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        at = end + 2;
    }
    return data;
}

std::string list_line(unsigned type, unsigned id) {
    char line[40];
    std::snprintf(line, sizeof line, "key:\t0\t%u\t0x%08X\r\n", type, id);
    return line;
}

TEST(MatterCredentials, AKeptImageWithTheEarlierFillerGetsTheFactorysRecordsAndKeepsThePersons) {
    booted::Options earlier;
    earlier.matter_records = false;
    booted::expect_healthy(booted::run([](booted::Device&) {
        ASSERT_TRUE(booted::shell_open());
        for (const Record& r : filler_records()) ASSERT_TRUE(crypto_write(r)) << r.type << ":" << r.id;
        ASSERT_TRUE(crypto_write(kTlsCertificate));
    }, earlier));

    // Booted as the run command boots it: the filler is replaced, the person's record kept
    // and put first.
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        ASSERT_TRUE(booted::shell_open());
        std::string listing = "crypto list 0\r\n\t<part>\t<type>\t<id>\r\n" + list_line(kTlsCertificate.type, kTlsCertificate.id);
        for (const matter_testing::FactoryRecord& r : matter_testing::FactoryRecords()) listing += list_line(r.type, r.id);
        EXPECT_EQ(booted::shell_command("crypto list 0"), listing + "RET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto_read(kTlsCertificate.type, kTlsCertificate.id), kTlsCertificate.data);
        EXPECT_EQ(crypto_read(14, 1), bytes_of(matter_testing::FactoryCredentials().verifier));
        EXPECT_EQ(crypto_read(14, 0), bytes_of(matter_testing::FactoryCredentials().salt));
        expect_factory_attestation(d);
    }));

    // The next boot finds the factory's records and leaves the key storage as it is.
    const std::vector<uint8_t> provisioned = sim::flash::area_bytes(sim::flash::Area::Common);
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
    }));
    EXPECT_EQ(sim::flash::area_bytes(sim::flash::Area::Common), provisioned);
}

}  // namespace
