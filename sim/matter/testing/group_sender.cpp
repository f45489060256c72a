// Group messages sealed as a member of the group sends them.
#include "matter_testing/group_sender.h"

#include <stdio.h>

#include <string>

#include "core/check.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter_testing/bytes.h"
#include "matter_testing/stack_thread.h"
#include "matter/app/im_messages.h"
#include "matter/crypto/crypto.h"
#include "matter/messaging/group_messages.h"
#include "matter/transport/message_header.h"
#include "matter/transport/session.h"

namespace matter_testing {

using namespace chip;

// Builds an InvokeRequest with tag 0 true and tag 1 false, holding one command whose fields
// structure is empty. The buffer is then cut to the bytes written. Any encoding error, such as
// running past the 128-byte buffer, stops through vexo_check.
std::vector<uint8_t> GroupSender::Invoke(ClusterId cluster, CommandId command) {
    std::vector<uint8_t> buffer(128);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType message;
    TLV::TLVType list;
    TLV::TLVType data;
    TLV::TLVType fields;
    app::CommandPathIB path;
    path.cluster.SetValue(cluster);
    path.command.SetValue(command);
    vexo_check(app::StartMessage(writer, message) == CHIP_NO_ERROR);
    vexo_check(writer.PutBoolean(TLV::ContextTag(0), true) == CHIP_NO_ERROR);
    vexo_check(writer.PutBoolean(TLV::ContextTag(1), false) == CHIP_NO_ERROR);
    vexo_check(writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, list) == CHIP_NO_ERROR);
    vexo_check(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, data) == CHIP_NO_ERROR);
    vexo_check(path.Encode(writer, TLV::ContextTag(0)) == CHIP_NO_ERROR);
    vexo_check(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, fields) == CHIP_NO_ERROR);
    vexo_check(writer.EndContainer(fields) == CHIP_NO_ERROR);
    vexo_check(writer.EndContainer(data) == CHIP_NO_ERROR);
    vexo_check(writer.EndContainer(list) == CHIP_NO_ERROR);
    vexo_check(app::EndMessage(writer, message) == CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    return buffer;
}

// Derives the operational group key from epoch_key and compressed_fabric_id, and the session id
// from that key, so both fields must be set first, as ConfigureGroups does. The encoded packet
// header is CCM's additional data. The protocol header and payload that follow it are encrypted in
// place, and the tag is appended after them.
std::vector<uint8_t> GroupSender::Seal(GroupId group, uint32_t counter, const std::vector<uint8_t>& payload,
                                       uint8_t opcode) const {
    uint8_t key[Messaging::kGroupKeyLength];
    uint16_t session_id = 0;
    vexo_check(Messaging::DeriveOperationalGroupKey(epoch_key, compressed_fabric_id, key) == CHIP_NO_ERROR);
    vexo_check(Messaging::DeriveGroupSessionId(key, session_id) == CHIP_NO_ERROR);
    PacketHeader header;
    header.session_id = session_id;
    header.security_flags = static_cast<uint8_t>(SessionType::kGroup);
    header.message_counter = counter;
    header.source_node_id.SetValue(source);
    header.destination_group_id.SetValue(group);
    PayloadHeader protocol;
    protocol.exchange_flags = PayloadHeader::kFlagInitiator;
    protocol.opcode = opcode;
    // The exchange id is the counter's low 16 bits; e.g. counter 0x10005 gives exchange 5.
    protocol.exchange_id = static_cast<uint16_t>(counter);
    protocol.protocol = Protocols::kInteractionModel;
    std::vector<uint8_t> message(Transport::kMaxMessageLength);
    size_t header_length = 0;
    vexo_check(header.Encode(MutableByteSpan(message.data(), message.size()), header_length) == CHIP_NO_ERROR);
    size_t protocol_length = 0;
    vexo_check(protocol.Encode(MutableByteSpan(message.data() + header_length, message.size() - header_length),
                               protocol_length) == CHIP_NO_ERROR);
    // Checked before the payload is copied in, so a payload too large for the message stops here.
    vexo_check(header_length + protocol_length + payload.size() + Transport::kMessageTagLength <= message.size(),
               "a group message's payload does not fit in a message");
    uint8_t* plain = message.data() + header_length;
    for (size_t i = 0; i < payload.size(); ++i) plain[protocol_length + i] = payload[i];
    const size_t plain_length = protocol_length + payload.size();
    uint8_t nonce[Crypto::kAES_CCM128_Nonce_Length];
    // The nonce is built from the security flags, counter and source node, the same values written
    // into the header, so a receiver can rebuild it from the header.
    Transport::BuildMessageNonce(header.security_flags, counter, source, nonce);
    Crypto::Aes128KeyHandle handle;
    // The derived key is copied byte by byte into the key handle's raw 128-bit array.
    for (size_t i = 0; i < sizeof key; ++i) handle.AsMutable<Crypto::Symmetric128BitsKeyByteArray>()[i] = key[i];
    vexo_check(Crypto::AES_CCM_encrypt(plain, plain_length, message.data(), header_length, handle, nonce, sizeof nonce, plain,
                                       plain + plain_length, Transport::kMessageTagLength) == CHIP_NO_ERROR);
    message.resize(header_length + plain_length + Transport::kMessageTagLength);
    return message;
}

// Builds a 16-byte address from five fixed leading bytes, the fabric id big-endian in bytes 5 to
// 12, byte 13 left zero, and the group id big-endian in bytes 14 and 15. E.g. fabric
// 0x0102030405060708 with group 0x1234 gives bytes 5 to 12 of 01 through 08, then 0x12 and 0x34 at
// the end.
std::array<uint8_t, 16> GroupSender::Address(FabricId fabric, GroupId group) {
    std::array<uint8_t, 16> bytes = {0xFF, 0x35, 0x00, 0x40, 0xFD};
    for (size_t i = 0; i < 8; ++i) bytes[5 + i] = static_cast<uint8_t>(fabric >> (8 * (7 - i)));
    bytes[14] = static_cast<uint8_t>(group >> 8);
    bytes[15] = static_cast<uint8_t>(group);
    return bytes;
}

namespace {

constexpr uint8_t kEpochKey[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                   0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// A group id as TLV's 2-byte little-endian value.
std::string le16(uint16_t value) {
    char text[8];
    // Low byte first; e.g. 0x1234 becomes "3412", ready to follow a tag in the hex strings below.
    snprintf(text, sizeof text, "%02x%02x", value & 0xFF, value >> 8);
    return text;
}

}  // namespace

// Sets up groups on the device through the driver and administrator writes, then returns a sender
// with the same epoch key, the given source node and the fabric's compressed id. The steps run in
// order: key set write, group key map for group and mapped_only, group membership on endpoint 1,
// then the access control list. mapped_only is only put in the key map and is never added to the
// endpoint.
GroupSender ConfigureGroups(EdgeDriver& driver, FabricIndex fabric, GroupId group, GroupId mapped_only, bool acl_entry,
                            NodeId source) {
    using namespace app::Clusters;
    using Status = Protocols::InteractionModel::Status;
    GroupSender sender;
    for (size_t i = 0; i < sizeof kEpochKey; ++i) sender.epoch_key[i] = kEpochKey[i];
    sender.source = source;
    // KeySetWrite {0: {0 id 1, 1 policy trust-first, 2 the key, 3 its start, 4..7 null}}.
    const std::string key = to_hex(std::vector<uint8_t>(kEpochKey, kEpochKey + sizeof kEpochKey));
    vexo_check(driver.InvokeRaw(0, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetWrite::Id,
                                from_hex("15 3500 2500 0100 240100 3002 10" + key + "240301 3404 3405 3406 3407 18 18"))
                   .status == Status::Success);
    vexo_check(WriteAsAdministrator(fabric, EdgeDriver::kCommissionerNodeId,
                                    app::ConcreteAttributePath(0, GroupKeyManagement::Id, 0x0000),
                                    "16 15 2501" + le16(group) + "2502 0100 18 15 2501" + le16(mapped_only) +
                                        "2502 0100 18 18") == Status::Success);
    // AddGroup {0 group, 1 "kitc"} on the light's endpoint.
    vexo_check(driver.InvokeRaw(1, Groups::Id, 0x00, from_hex("15 2500" + le16(group) + "2c01 04 6b697463 18")).status ==
               Status::Success);
    // The administrator's own entry, then the group's.
    std::string acl = "16 15 240105 240202 3603 07 69b6010000000000 18 3404 18";
    // Without acl_entry only the administrator's entry is written, and the group gets no access
    // entry.
    if (acl_entry) acl += " 15 240103 240203 3603 05" + le16(group) + "18 3404 18";
    acl += " 18";
    vexo_check(WriteAsAdministrator(fabric, EdgeDriver::kCommissionerNodeId, app::ConcreteAttributePath(0, AccessControl::Id, 0x0000),
                                    acl) == Status::Success);
    // The fabric table is read on the stack thread; the compressed fabric id stored here is what
    // Seal uses to derive the group key.
    RunOnStackThread([&] {
        sender.compressed_fabric_id = Server::GetInstance().GetFabricTable().FindFabricWithIndex(fabric)->GetCompressedFabricId();
    });
    return sender;
}

}  // namespace matter_testing
