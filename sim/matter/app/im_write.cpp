// Writes: each AttributeDataIB of a WriteRequest written through the data model, in the
// order they came (a list's replacement, then its appends), each answered with its status
// in the WriteResponse. A path must be concrete; the device must have the attribute, the
// subject its write privilege, and the attribute must be writable; a data version given
// must be the cluster's. What the data model answers is the path's status: a write it
// could not store is never answered Success. A chunked write is answered chunk by chunk.
#include <inttypes.h>

#include "im_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::MsgType;

// Checks every field of a WriteRequest and each AttributeDataIB in it.
CHIP_ERROR decode_write(ByteSpan payload, ActionRequest& request) {
    ReturnErrorOnFailure(DecodeActionRequest(payload, request));
    TLV::TLVReader data = request.requests;
    return ForEachElement(data, [](TLV::TLVReader& element) -> CHIP_ERROR {
        AttributeDataIB ib;
        return ib.Decode(element);
    });
}

}  // namespace

void ImExchangeHandler::HandleWrite(ByteSpan payload, bool timed) {
    mEngine.mCounters.writes++;
    ActionRequest request;
    if (decode_write(payload, request) != CHIP_NO_ERROR) {
        InvalidAction("malformed WriteRequest");
        return;
    }
    if (!TimedFlagMatches(request.timed_request, timed)) return;
    mTimedWrite = timed;

    TLV::TLVWriter writer;
    writer.Init(mOut, sizeof mOut);
    TLV::TLVType message;
    TLV::TLVType responses;
    CHIP_ERROR err = StartMessage(writer, message);
    if (err == CHIP_NO_ERROR) err = writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, responses);
    bool overflow = false;
    TLV::TLVType outer;
    if (err == CHIP_NO_ERROR) err = request.requests.EnterContainer(outer);
    while (err == CHIP_NO_ERROR && request.requests.Next() == CHIP_NO_ERROR) {
        AttributeDataIB data;
        err = data.Decode(request.requests);
        if (err != CHIP_NO_ERROR) break;
        AttributeStatusIB status;
        status.path = data.path;
        status.status.status = WriteOne(data);
        const TLV::TLVWriter checkpoint = writer;
        if (status.Encode(writer, TLV::AnonymousTag()) != CHIP_NO_ERROR || writer.GetRemainingFreeLength() < kResponseTail) {
            writer = checkpoint;
            overflow = true;
        }
    }
    if (err == CHIP_NO_ERROR) err = writer.EndContainer(responses);
    if (err == CHIP_NO_ERROR) err = EndMessage(writer, message);
    if (err != CHIP_NO_ERROR || overflow) {
        ChipLogError(InteractionModel, "WriteResponse does not fit: %s", err.Format());
        SendStatusResponse(Status::ResourceExhausted);
        return;
    }
    if (request.suppress_response && !request.more_chunks) {
        Finish();
        return;
    }
    if (request.more_chunks) {
        mState = State::kWriteChunking;
        if (mExchange != nullptr) mExchange->SetResponseTimeout(kChunkResponseTimeout);
    }
    Send(MsgType::WriteResponse, writer.GetLengthWritten(), request.more_chunks);
}

Status ImExchangeHandler::WriteOne(const AttributeDataIB& data) {
    if (!data.path.IsConcrete()) return Status::InvalidAction;
    // Items are only appended; replacing or removing one item is not offered.
    if (data.path.has_list_index && !data.path.IsListAppend()) return Status::InvalidAction;
    const ConcreteAttributePath path = data.path.ToConcrete();
    const Status exists = CheckAttributePath(path);
    if (exists != Status::Success) return exists;
    Access::RequestPath request;
    request.cluster = path.mClusterId;
    request.endpoint = path.mEndpointId;
    request.requestType = Access::RequestType::kAttributeWriteRequest;
    request.entityId = path.mAttributeId;
    if (!Allowed(request, RequiredWritePrivilege(path.mClusterId, path.mAttributeId))) return Status::UnsupportedAccess;
    const EmberAfAttributeMetadata* meta =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if (meta == nullptr || !meta->IsWritable()) return Status::UnsupportedWrite;
    if (data.data_version.HasValue()) {
        const DataVersion* version = emberAfDataVersionStorage(path);
        if (version == nullptr || *version != data.data_version.Value()) return Status::DataVersionMismatch;
    }
    AttributeAccessContext context;
    context.subject = Subject();
    context.list_append = data.path.IsListAppend();
    ScopedAttributeAccessContext scope(context);
    TLV::TLVReader value = data.data;
    const CHIP_ERROR err = WriteAttribute(path, value);
    if (err != CHIP_NO_ERROR) {
        ChipLogProgress(InteractionModel, "Attribute 0x%04x/0x%08" PRIx32 "/0x%08" PRIx32 " not written: %s",
                        static_cast<unsigned>(path.mEndpointId), path.mClusterId, path.mAttributeId, err.Format());
    }
    return StatusOfError(err);
}

}  // namespace app
}  // namespace chip
