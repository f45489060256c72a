// Group messages sealed as a member of the group sends them.
#include "matter_testing/group_sender.h"

#include "core/check.h"
#include "matter/app/im_messages.h"
#include "matter/crypto/crypto.h"
#include "matter/messaging/group_messages.h"
#include "matter/transport/message_header.h"
#include "matter/transport/session.h"

namespace matter_testing {

using namespace chip;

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
    protocol.exchange_id = static_cast<uint16_t>(counter);
    protocol.protocol = Protocols::kInteractionModel;
    std::vector<uint8_t> message(Transport::kMaxMessageLength);
    size_t header_length = 0;
    vexo_check(header.Encode(MutableByteSpan(message.data(), message.size()), header_length) == CHIP_NO_ERROR);
    size_t protocol_length = 0;
    vexo_check(protocol.Encode(MutableByteSpan(message.data() + header_length, message.size() - header_length),
                               protocol_length) == CHIP_NO_ERROR);
    uint8_t* plain = message.data() + header_length;
    for (size_t i = 0; i < payload.size(); ++i) plain[protocol_length + i] = payload[i];
    const size_t plain_length = protocol_length + payload.size();
    uint8_t nonce[Crypto::kAES_CCM128_Nonce_Length];
    Transport::BuildMessageNonce(header.security_flags, counter, source, nonce);
    Crypto::Aes128KeyHandle handle;
    for (size_t i = 0; i < sizeof key; ++i) handle.AsMutable<Crypto::Symmetric128BitsKeyByteArray>()[i] = key[i];
    vexo_check(Crypto::AES_CCM_encrypt(plain, plain_length, message.data(), header_length, handle, nonce, sizeof nonce, plain,
                                       plain + plain_length, Transport::kMessageTagLength) == CHIP_NO_ERROR);
    message.resize(header_length + plain_length + Transport::kMessageTagLength);
    return message;
}

}  // namespace matter_testing
