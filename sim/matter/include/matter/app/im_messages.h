// The interaction model's messages (protocol 0x0001) and the information blocks they are
// made of, in TLV: every message is an anonymous structure of context-tagged fields that
// ends with its interaction model revision under tag 0xFF. Paths are lists (their fields
// in any order, each at most once); everything else is a structure. Fields of tags this
// stack does not know are stepped over; a field of a known tag with the wrong type, or a
// field twice, makes the block malformed (CHIP_ERROR_INVALID_TLV_ELEMENT and friends).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/app/data_model.h"
#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/tlv.h"
#include "matter/core/types.h"
#include "matter/transport/message_header.h"
#include "matter/transport/session.h"

namespace chip {
namespace Protocols {
namespace InteractionModel {

enum class MsgType : uint8_t {
    StatusResponse = 0x01,
    ReadRequest = 0x02,
    SubscribeRequest = 0x03,
    SubscribeResponse = 0x04,
    ReportData = 0x05,
    WriteRequest = 0x06,
    WriteResponse = 0x07,
    InvokeRequest = 0x08,
    InvokeResponse = 0x09,
    TimedRequest = 0x0A,
};

constexpr uint8_t kInteractionModelRevision = 11;
constexpr uint8_t kRevisionTag = 0xFF;
// The most an interaction model payload may take on a secure session: what a message
// holds once its longest headers and its tag are written.
constexpr size_t kMaxPayloadLength = Transport::kMaxMessageLength - PacketHeader::kMaxLength -
                                     PayloadHeader::kMaxLength - Transport::kMessageTagLength;

}  // namespace InteractionModel
}  // namespace Protocols

namespace app {

// ---- Information blocks.

// AttributePathIB (a list): 0 EnableTagCompression, 1 Node, 2 Endpoint, 3 Cluster,
// 4 Attribute, 5 ListIndex (null: append to the list). A field left out is a wildcard.
struct AttributePathIB {
    Optional<bool> enable_tag_compression;
    Optional<NodeId> node;
    Optional<EndpointId> endpoint;
    Optional<ClusterId> cluster;
    Optional<AttributeId> attribute;
    // Present with a null value: an append; present with a number: that item.
    bool has_list_index = false;
    DataModel::Nullable<uint16_t> list_index;

    static AttributePathIB Concrete(const ConcreteAttributePath& path);
    bool IsConcrete() const { return endpoint.HasValue() && cluster.HasValue() && attribute.HasValue(); }
    // Only for a concrete path.
    ConcreteAttributePath ToConcrete() const {
        return ConcreteAttributePath(endpoint.Value(), cluster.Value(), attribute.Value());
    }
    bool IsListAppend() const { return has_list_index && list_index.IsNull(); }

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    // The reader is on the list.
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// StatusIB: 0 Status, 1 ClusterStatus.
struct StatusIB {
    Protocols::InteractionModel::Status status = Protocols::InteractionModel::Status::Success;
    Optional<uint8_t> cluster_status;

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// AttributeStatusIB: 0 Path, 1 StatusIB.
struct AttributeStatusIB {
    AttributePathIB path;
    StatusIB status;

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// AttributeDataIB: 0 DataVersion, 1 Path, 2 Data. Decoded, `data` is a reader on the value
// (valid while the message is).
struct AttributeDataIB {
    Optional<DataVersion> data_version;
    AttributePathIB path;
    TLV::TLVReader data;

    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
// Opens an AttributeDataIB under `tag` and writes its version and path; the caller writes
// the data under context tag 2 and closes it with EndContainer(outer).
CHIP_ERROR StartAttributeData(TLV::TLVWriter& writer, TLV::Tag tag, const Optional<DataVersion>& version,
                              const AttributePathIB& path, TLV::TLVType& outer);

// AttributeReportIB: 0 AttributeStatus, 1 AttributeData (one of them).
struct AttributeReportIB {
    bool has_status = false;
    AttributeStatusIB status;
    bool has_data = false;
    AttributeDataIB data;

    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// CommandPathIB (a list): 0 Endpoint, 1 Cluster, 2 Command.
struct CommandPathIB {
    Optional<EndpointId> endpoint;
    Optional<ClusterId> cluster;
    Optional<CommandId> command;

    static CommandPathIB Concrete(const ConcreteCommandPath& path);
    bool IsConcrete() const { return endpoint.HasValue() && cluster.HasValue() && command.HasValue(); }
    ConcreteCommandPath ToConcrete() const {
        return ConcreteCommandPath(endpoint.Value(), cluster.Value(), command.Value());
    }

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// CommandDataIB: 0 CommandPath, 1 CommandFields (a structure), 2 CommandRef. Decoded,
// `fields` is a reader on the fields when `has_fields`.
struct CommandDataIB {
    CommandPathIB path;
    bool has_fields = false;
    TLV::TLVReader fields;
    Optional<uint16_t> command_ref;

    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// CommandStatusIB: 0 CommandPath, 1 StatusIB, 2 CommandRef.
struct CommandStatusIB {
    CommandPathIB path;
    StatusIB status;
    Optional<uint16_t> command_ref;

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// InvokeResponseIB: 0 Command (a CommandDataIB), 1 Status (a CommandStatusIB).
struct InvokeResponseIB {
    bool has_command = false;
    CommandDataIB command;
    bool has_status = false;
    CommandStatusIB status;

    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// ClusterPathIB (a list): 0 Node, 1 Endpoint, 2 Cluster.
struct ClusterPathIB {
    Optional<NodeId> node;
    Optional<EndpointId> endpoint;
    Optional<ClusterId> cluster;

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// DataVersionFilterIB: 0 Path (a ClusterPathIB), 1 DataVersion; both required.
struct DataVersionFilterIB {
    ClusterPathIB path;
    DataVersion data_version = 0;

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// EventPathIB (a list): 0 Node, 1 Endpoint, 2 Cluster, 3 Event, 4 IsUrgent.
struct EventPathIB {
    Optional<NodeId> node;
    Optional<EndpointId> endpoint;
    Optional<ClusterId> cluster;
    Optional<EventId> event;
    Optional<bool> is_urgent;

    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};

// ---- Messages.

// Opens a message (the anonymous structure).
CHIP_ERROR StartMessage(TLV::TLVWriter& writer, TLV::TLVType& outer);
// Writes the revision and closes the message.
CHIP_ERROR EndMessage(TLV::TLVWriter& writer, TLV::TLVType outer);
// The bytes a message's end takes: the revision and the structure's end.
constexpr size_t kMessageEndLength = 3 + 1;

// Puts the reader on a message's structure (the first element of `payload`).
CHIP_ERROR OpenMessage(ByteSpan payload, TLV::TLVReader& reader);

// StatusResponseMessage: 0 Status.
CHIP_ERROR EncodeStatusResponse(Protocols::InteractionModel::Status status, MutableByteSpan& out);
CHIP_ERROR DecodeStatusResponse(ByteSpan payload, Protocols::InteractionModel::Status& status);

// TimedRequestMessage: 0 Timeout (milliseconds).
CHIP_ERROR EncodeTimedRequest(uint16_t timeout_ms, MutableByteSpan& out);
CHIP_ERROR DecodeTimedRequest(ByteSpan payload, uint16_t& timeout_ms);

// ---- Helpers.

// Calls `on_field(tag_number, reader)` for each element of the container the reader is
// on (a structure or a list), the reader on the element; elements that are not
// context-tagged, and a tag twice, make it malformed. Leaves the container.
template <class F>
CHIP_ERROR ForEachContextField(TLV::TLVReader& reader, F&& on_field) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure || reader.GetType() == TLV::kTLVType_List,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    uint32_t seen[8] = {};
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(TLV::IsContextTag(reader.GetTag()), CHIP_ERROR_INVALID_TLV_TAG);
        const uint32_t tag = TLV::TagNumFromTag(reader.GetTag());
        VerifyOrReturnError(tag <= 0xFF, CHIP_ERROR_INVALID_TLV_TAG);
        const uint32_t bit = uint32_t{1} << (tag % 32);
        VerifyOrReturnError((seen[tag / 32] & bit) == 0, CHIP_ERROR_INVALID_TLV_ELEMENT);
        seen[tag / 32] |= bit;
        ReturnErrorOnFailure(on_field(static_cast<uint8_t>(tag), reader));
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Calls `on_element(reader)` for each element of the array the reader is on, the reader
// on the element. Leaves the array.
template <class F>
CHIP_ERROR ForEachElement(TLV::TLVReader& reader, F&& on_element) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) ReturnErrorOnFailure(on_element(reader));
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Copies the element the reader is on (containers whole) to `writer` under `tag`.
CHIP_ERROR CopyElement(TLV::TLVReader& reader, TLV::TLVWriter& writer, TLV::Tag tag);

}  // namespace app
}  // namespace chip
