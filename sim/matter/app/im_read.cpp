// Reads: a ReadRequest's attribute paths expanded over the device's endpoints and
// answered in ReportData chunks that each fit one message.
//
// A concrete path that the device lacks, or that the subject may not read, is answered
// with its status; a wildcard path gives only what exists and may be read. A cluster
// whose data version a DataVersionFilter names gives nothing. Each value is read whole
// into a buffer of its own first; a value that does not fit what is left of the chunk
// goes to the next one, except a list, which is split: the first AttributeDataIB carries
// the items that fit (perhaps none), each further item follows in an AttributeDataIB of
// its own with a null ListIndex (an append), across chunks when needed. A value that
// cannot fit even an empty chunk is answered ResourceExhausted. A chunk says
// MoreChunkedMessages and waits for the peer's StatusResponse Success; the last says
// SuppressResponse and ends the exchange. The events of the request's event paths follow
// the attributes (im_events.cpp).
#include <inttypes.h>
#include <string.h>

#include "im_i.h"
#include "im_subscribe_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::MsgType;

// The three global lists every cluster has beside its table's attributes.
constexpr AttributeId kGlobalLists[] = {Globals::Attributes::GeneratedCommandList,
                                        Globals::Attributes::AcceptedCommandList, Globals::Attributes::AttributeList};
constexpr uint16_t kGlobalListCount = 3;

// What a chunk keeps free for its end: the AttributeReports' end, MoreChunkedMessages or
// SuppressResponse, the revision and the message's end.
constexpr size_t kChunkTail = 1 + 2 + kMessageEndLength;
// What an AttributeReportIB with its AttributeDataIB and a list in it take to close.
constexpr size_t kListClose = 3;

bool is_global_list(AttributeId attribute) {
    for (AttributeId global : kGlobalLists) {
        if (global == attribute) return true;
    }
    return false;
}

// Global attributes are 0xF000 to 0xFFFE within any prefix.
bool is_global(AttributeId attribute) { return (attribute & 0xFFFF) >= 0xF000 && (attribute & 0xFFFF) <= 0xFFFE; }

bool fits(const TLV::TLVWriter& writer, size_t reserve) { return writer.GetRemainingFreeLength() >= reserve; }

bool is_buffer_error(CHIP_ERROR err) { return err == CHIP_ERROR_BUFFER_TOO_SMALL || err == CHIP_ERROR_NO_MEMORY; }

// Whether a filter names the cluster with its current version.
bool filtered_out(const ConcreteClusterPath& path, TLV::TLVReader filters) {
    DataVersion* version = emberAfDataVersionStorage(path);
    if (version == nullptr) return false;
    TLV::TLVType outer;
    if (filters.EnterContainer(outer) != CHIP_NO_ERROR) return false;
    while (filters.Next() == CHIP_NO_ERROR) {
        DataVersionFilterIB filter;
        if (filter.Decode(filters) != CHIP_NO_ERROR) return false;
        if (filter.path.endpoint.HasValue() && filter.path.cluster.HasValue() &&
            filter.path.endpoint.Value() == path.mEndpointId && filter.path.cluster.Value() == path.mClusterId &&
            filter.data_version == *version) {
            return true;
        }
    }
    return false;
}

// Checks every field of a ReadRequest; the reader is on the message.
CHIP_ERROR validate_read(TLV::TLVReader& reader, bool& fabric_filtered, bool& has_attributes) {
    fabric_filtered = false;
    has_attributes = false;
    bool has_events = false;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
        case 1:
        case 2:
        case 4:
            return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
                if (tag == 0) {
                    AttributePathIB path;
                    ReturnErrorOnFailure(DecodeRequestedPath(element, path));
                    has_attributes = true;
                } else if (tag == 1) {
                    EventPathIB path;
                    ReturnErrorOnFailure(path.Decode(element));
                    has_events = true;
                } else if (tag == 2) {
                    EventNumber min = 0;
                    ReturnErrorOnFailure(DecodeEventFilter(element, min));
                } else {
                    DataVersionFilterIB filter;
                    ReturnErrorOnFailure(filter.Decode(element));
                }
                return CHIP_NO_ERROR;
            });
        case 3:
            return r.Get(fabric_filtered);
        default:
            return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError(has_attributes || has_events, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR DecodeRequestedPath(TLV::TLVReader& reader, AttributePathIB& path) {
    ReturnErrorOnFailure(path.Decode(reader));
    VerifyOrReturnError(!path.has_list_index, CHIP_ERROR_INVALID_TLV_ELEMENT);
    // Without a cluster only global attributes can be named.
    VerifyOrReturnError(path.cluster.HasValue() || !path.attribute.HasValue() || is_global(path.attribute.Value()),
                        CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

bool FindMessageField(const uint8_t* message, size_t length, uint8_t tag, TLV::TLVReader& field) {
    TLV::TLVReader reader;
    if (OpenMessage(ByteSpan(message, length), reader) != CHIP_NO_ERROR) return false;
    TLV::TLVType outer;
    if (reader.EnterContainer(outer) != CHIP_NO_ERROR) return false;
    while (reader.Next() == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(tag)) {
            field = reader;
            return true;
        }
    }
    return false;
}

Status CheckAttributePath(const ConcreteAttributePath& path) {
    if (!emberAfEndpointIsEnabled(path.mEndpointId)) return Status::UnsupportedEndpoint;
    if (emberAfFindServerCluster(path.mEndpointId, path.mClusterId) == nullptr) return Status::UnsupportedCluster;
    if (is_global_list(path.mAttributeId)) return Status::Success;
    if (emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId) == nullptr) {
        return Status::UnsupportedAttribute;
    }
    return Status::Success;
}

void ImExchangeHandler::HandleRead(ByteSpan payload) {
    mEngine.mCounters.reads++;
    TLV::TLVReader reader;
    bool has_attributes = false;
    if (payload.size() > sizeof mRequest || OpenMessage(payload, reader) != CHIP_NO_ERROR ||
        validate_read(reader, mFabricFiltered, has_attributes) != CHIP_NO_ERROR) {
        InvalidAction("malformed ReadRequest");
        return;
    }
    memcpy(mRequest, payload.data(), payload.size());
    mRequestLength = payload.size();
    mCursor = ReadCursor();
    mPathsTag = 0;
    mFiltersTag = 4;
    mEventPathsTag = 1;
    mEventFiltersTag = 2;
    mEventNext = RequestedEventMin();
    mEventStatusesSent = false;
    mReportKind = ReportKind::kRead;
    SendReportChunk();
}

void ImExchangeHandler::SendReportChunk() {
    TLV::TLVWriter writer;
    writer.Init(mOut, sizeof mOut);
    TLV::TLVType message;
    bool more = false;
    CHIP_ERROR err = StartMessage(writer, message);
    if (err == CHIP_NO_ERROR && mSubscription != nullptr) err = writer.Put(TLV::ContextTag(0), mSubscription->Id());
    if (err == CHIP_NO_ERROR && mReportKind != ReportKind::kKeepAlive) err = EncodeAttributeReports(writer, more);
    if (err == CHIP_NO_ERROR && mReportKind != ReportKind::kKeepAlive && !more) err = EncodeEventReports(writer, more);
    // A subscription's report always asks for the peer's StatusResponse.
    if (err == CHIP_NO_ERROR && more) err = writer.PutBoolean(TLV::ContextTag(3), true);
    if (err == CHIP_NO_ERROR && !more && mSubscription == nullptr) err = writer.PutBoolean(TLV::ContextTag(4), true);
    if (err == CHIP_NO_ERROR) err = EndMessage(writer, message);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(InteractionModel, "Report not encoded: %s", err.Format());
        SendStatusResponse(Status::Failure);
        return;
    }
    mEngine.mCounters.report_chunks++;
    mMoreChunks = more;
    const bool expect_response = more || mSubscription != nullptr;
    if (expect_response) {
        mState = mSubscription != nullptr ? State::kSubscriptionReport : State::kReadChunking;
        if (mExchange != nullptr) mExchange->SetResponseTimeout(kChunkResponseTimeout);
    }
    Send(MsgType::ReportData, writer.GetLengthWritten(), expect_response);
}

CHIP_ERROR ImExchangeHandler::EncodeAttributeReports(TLV::TLVWriter& writer, bool& more) {
    more = false;
    TLV::TLVReader paths;
    if (!FindMessageField(mRequest, mRequestLength, mPathsTag, paths)) return CHIP_NO_ERROR;  // events only: none to report
    // Filters leave out what the peer has already, which only a first report can know.
    TLV::TLVReader filters;
    const bool has_filters = (mReportKind == ReportKind::kRead || mReportKind == ReportKind::kPriming) &&
                             FindMessageField(mRequest, mRequestLength, mFiltersTag, filters);
    mChunkReports = 0;
    TLV::TLVType reports;
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, reports));
    TLV::TLVType outer;
    ReturnErrorOnFailure(paths.EnterContainer(outer));
    for (uint16_t index = 0; paths.Next() == CHIP_NO_ERROR; ++index) {
        if (index < mCursor.path) continue;
        AttributePathIB path;
        ReturnErrorOnFailure(path.Decode(paths));
        Emit emit = Emit::kDone;
        ReturnErrorOnFailure(ExpandPath(path, filters, has_filters, writer, emit));
        if (emit == Emit::kChunkFull) {
            more = true;
            break;
        }
        mCursor = ReadCursor();
        mCursor.path = static_cast<uint16_t>(index + 1);
    }
    return writer.EndContainer(reports);
}

CHIP_ERROR ImExchangeHandler::ExpandPath(const AttributePathIB& path, TLV::TLVReader filters, bool has_filters,
                                         TLV::TLVWriter& writer, Emit& emit) {
    emit = Emit::kDone;
    if (path.IsConcrete()) return EmitAttribute(path.ToConcrete(), false, filters, has_filters, writer, emit);
    const uint16_t endpoints = emberAfEndpointCount();
    for (; mCursor.endpoint < endpoints; mCursor.endpoint++, mCursor.cluster = 0) {
        const EndpointId endpoint = emberAfEndpointFromIndex(mCursor.endpoint);
        if (path.endpoint.HasValue() && path.endpoint.Value() != endpoint) continue;
        const EmberAfEndpointDefinition* definition = emberAfFindEndpoint(endpoint);
        if (definition == nullptr || definition->type == nullptr || !emberAfEndpointIsEnabled(endpoint)) continue;
        for (; mCursor.cluster < definition->type->clusterCount; mCursor.cluster++, mCursor.attribute = 0) {
            const EmberAfCluster& cluster = definition->type->cluster[mCursor.cluster];
            if (!cluster.IsServer()) continue;
            if (path.cluster.HasValue() && path.cluster.Value() != cluster.clusterId) continue;
            const uint16_t attributes = static_cast<uint16_t>(cluster.attributeCount + kGlobalListCount);
            for (; mCursor.attribute < attributes; mCursor.attribute++) {
                const AttributeId id = mCursor.attribute < cluster.attributeCount
                                           ? cluster.attributes[mCursor.attribute].attributeId
                                           : kGlobalLists[mCursor.attribute - cluster.attributeCount];
                if (path.attribute.HasValue() && path.attribute.Value() != id) continue;
                ReturnErrorOnFailure(
                    EmitAttribute(ConcreteAttributePath(endpoint, cluster.clusterId, id), true, filters, has_filters, writer, emit));
                if (emit == Emit::kChunkFull) return CHIP_NO_ERROR;
            }
        }
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR ImExchangeHandler::EmitAttribute(const ConcreteAttributePath& path, bool wildcard, TLV::TLVReader filters,
                                            bool has_filters, TLV::TLVWriter& writer, Emit& emit) {
    emit = Emit::kDone;
    if (mReportKind == ReportKind::kChange && !ChangeReported(path)) return CHIP_NO_ERROR;
    if (!wildcard) {
        const Status status = CheckAttributePath(path);
        if (status != Status::Success) return EmitStatus(path, status, writer, emit);
    }
    Access::RequestPath request;
    request.cluster = path.mClusterId;
    request.endpoint = path.mEndpointId;
    request.requestType = Access::RequestType::kAttributeReadRequest;
    request.entityId = path.mAttributeId;
    if (!Allowed(request, RequiredReadPrivilege(path.mClusterId, path.mAttributeId))) {
        if (wildcard) return CHIP_NO_ERROR;
        return EmitStatus(path, Status::UnsupportedAccess, writer, emit);
    }
    if (has_filters && filtered_out(path, filters)) return CHIP_NO_ERROR;
    return EmitValue(path, wildcard, writer, emit);
}

CHIP_ERROR ImExchangeHandler::EmitStatus(const ConcreteAttributePath& path, Status status, TLV::TLVWriter& writer,
                                         Emit& emit) {
    emit = Emit::kDone;
    // A change report carries values only: a path that can no longer be read drops out.
    if (mReportKind == ReportKind::kChange) return CHIP_NO_ERROR;
    const TLV::TLVWriter checkpoint = writer;
    AttributeStatusIB ib;
    ib.path = AttributePathIB::Concrete(path);
    ib.status.status = status;
    TLV::TLVType report;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
    if (err == CHIP_NO_ERROR) err = ib.Encode(writer, TLV::ContextTag(0));
    if (err == CHIP_NO_ERROR) err = writer.EndContainer(report);
    if ((err == CHIP_NO_ERROR && !fits(writer, kChunkTail)) || is_buffer_error(err)) {
        writer = checkpoint;
        emit = Emit::kChunkFull;
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    mChunkReports++;
    emit = Emit::kDone;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ImExchangeHandler::EmitValue(const ConcreteAttributePath& path, bool wildcard, TLV::TLVWriter& writer,
                                        Emit& emit) {
    // The whole value first.
    TLV::TLVWriter value_writer;
    value_writer.Init(mValue, sizeof mValue);
    CHIP_ERROR err;
    {
        AttributeAccessContext context;
        context.subject = Subject();
        context.fabric_filtered = mFabricFiltered;
        ScopedAttributeAccessContext scope(context);
        err = ReadAttribute(path, value_writer, TLV::AnonymousTag());
    }
    if (is_buffer_error(err)) return EmitStatus(path, Status::ResourceExhausted, writer, emit);
    if (err != CHIP_NO_ERROR) {
        const Status status = StatusOfError(err);
        // A wildcard passes over what cannot be read.
        if (wildcard && (status == Status::UnsupportedRead || status == Status::UnsupportedAccess)) return CHIP_NO_ERROR;
        ChipLogProgress(InteractionModel, "Attribute 0x%04x/0x%08" PRIx32 "/0x%08" PRIx32 " not read: status 0x%02x",
                        static_cast<unsigned>(path.mEndpointId), path.mClusterId, path.mAttributeId,
                        static_cast<unsigned>(status));
        return EmitStatus(path, status, writer, emit);
    }
    TLV::TLVReader value;
    value.Init(mValue, value_writer.GetLengthWritten());
    ReturnErrorOnFailure(value.Next());
    const DataVersion* version_storage = emberAfDataVersionStorage(path);
    Optional<DataVersion> version;
    if (version_storage != nullptr) version.SetValue(*version_storage);
    const bool is_list = value.GetType() == TLV::kTLVType_Array;

    // Whole, when it fits (a list of which nothing went out yet).
    if (mCursor.list_items == 0) {
        const TLV::TLVWriter checkpoint = writer;
        TLV::TLVType report;
        TLV::TLVType data;
        TLV::TLVReader copy = value;
        err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
        if (err == CHIP_NO_ERROR) err = StartAttributeData(writer, TLV::ContextTag(1), version, AttributePathIB::Concrete(path), data);
        if (err == CHIP_NO_ERROR) err = CopyElement(copy, writer, TLV::ContextTag(2));
        if (err == CHIP_NO_ERROR) err = writer.EndContainer(data);
        if (err == CHIP_NO_ERROR) err = writer.EndContainer(report);
        if (err == CHIP_NO_ERROR && fits(writer, kChunkTail)) {
            mChunkReports++;
            return CHIP_NO_ERROR;
        }
        if (!is_buffer_error(err) && err != CHIP_NO_ERROR) return err;
        writer = checkpoint;
        if (!is_list) {
            if (mChunkReports > 0) {
                emit = Emit::kChunkFull;
                return CHIP_NO_ERROR;
            }
            return EmitStatus(path, Status::ResourceExhausted, writer, emit);
        }

        // The list with the items that fit.
        copy = value;
        TLV::TLVType list;
        TLV::TLVType items_outer;
        err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
        if (err == CHIP_NO_ERROR) err = StartAttributeData(writer, TLV::ContextTag(1), version, AttributePathIB::Concrete(path), data);
        if (err == CHIP_NO_ERROR) err = writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, list);
        if (err == CHIP_NO_ERROR && !fits(writer, kListClose + kChunkTail)) err = CHIP_ERROR_BUFFER_TOO_SMALL;
        if (err != CHIP_NO_ERROR) {
            writer = checkpoint;
            if (!is_buffer_error(err)) return err;
            emit = Emit::kChunkFull;
            return CHIP_NO_ERROR;
        }
        ReturnErrorOnFailure(copy.EnterContainer(items_outer));
        uint16_t placed = 0;
        while (copy.Next() == CHIP_NO_ERROR) {
            const TLV::TLVWriter item_checkpoint = writer;
            err = CopyElement(copy, writer, TLV::AnonymousTag());
            if (err != CHIP_NO_ERROR || !fits(writer, kListClose + kChunkTail)) {
                writer = item_checkpoint;
                break;
            }
            placed++;
        }
        ReturnErrorOnFailure(writer.EndContainer(list));
        ReturnErrorOnFailure(writer.EndContainer(data));
        ReturnErrorOnFailure(writer.EndContainer(report));
        mChunkReports++;
        // Counted from one: zero stands for "nothing sent yet".
        mCursor.list_items = static_cast<uint16_t>(placed + 1);
    }

    // The rest, one append each.
    AttributePathIB append = AttributePathIB::Concrete(path);
    append.has_list_index = true;
    append.list_index.SetNull();
    TLV::TLVType items_outer;
    ReturnErrorOnFailure(value.EnterContainer(items_outer));
    uint16_t index = 0;
    while (value.Next() == CHIP_NO_ERROR) {
        if (index++ < mCursor.list_items - 1) continue;
        const TLV::TLVWriter checkpoint = writer;
        TLV::TLVType report;
        TLV::TLVType data;
        err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
        if (err == CHIP_NO_ERROR) err = StartAttributeData(writer, TLV::ContextTag(1), version, append, data);
        if (err == CHIP_NO_ERROR) err = CopyElement(value, writer, TLV::ContextTag(2));
        if (err == CHIP_NO_ERROR) err = writer.EndContainer(data);
        if (err == CHIP_NO_ERROR) err = writer.EndContainer(report);
        if (err == CHIP_NO_ERROR && fits(writer, kChunkTail)) {
            mChunkReports++;
            mCursor.list_items++;
            continue;
        }
        if (!is_buffer_error(err) && err != CHIP_NO_ERROR) return err;
        writer = checkpoint;
        if (mChunkReports > 0) {
            emit = Emit::kChunkFull;
            return CHIP_NO_ERROR;
        }
        // One item larger than a whole chunk: the rest of the list is given up.
        mCursor.list_items = 0;
        return EmitStatus(path, Status::ResourceExhausted, writer, emit);
    }
    mCursor.list_items = 0;
    emit = Emit::kDone;
    return CHIP_NO_ERROR;
}

}  // namespace app
}  // namespace chip
