// Events in reports: the events of a request's event paths, taken from the node's event
// log in the order of their numbers from the request's EventMin on (a subscription's
// later reports from past the last event it reported), after the attributes of the
// same report.
//
// EventReports (ReportData tag 2) is an array of EventReportIB {0 EventStatus, 1
// EventData}. EventDataIB: 0 Path (Endpoint, Cluster, Event), 1 EventNumber, 2 Priority,
// 4 SystemTimestamp (milliseconds since boot), 7 Data (the event's fields). EventFilterIB:
// 0 Node, 1 EventMin. A concrete event path the device lacks, or that the subject may not
// read, is answered with an EventStatusIB in the first report; a wildcard gives only what
// may be read. A fabric-sensitive event goes only to a subject of its own fabric.
#include <inttypes.h>

#include "im_i.h"
#include "im_subscribe_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

// What a chunk keeps free for its end (as the attributes' chunks).
constexpr size_t kChunkTail = 1 + 2 + kMessageEndLength;

// True only when the endpoint has the cluster as a server and its eventList holds the id; a
// cluster with a null eventList counts as having no events, whatever eventCount says.
bool has_event(EndpointId endpoint, ClusterId cluster_id, EventId event) {
    const EmberAfCluster* cluster = emberAfFindServerCluster(endpoint, cluster_id);
    if (cluster == nullptr || cluster->eventList == nullptr) return false;
    for (uint16_t i = 0; i < cluster->eventCount; ++i) {
        if (cluster->eventList[i] == event) return true;
    }
    return false;
}

// Checks run from widest to narrowest, so the first missing level decides: a disabled endpoint
// gives UnsupportedEndpoint even when the cluster is missing too. Value() is called on all three
// fields, so the path must be concrete, which EncodeEventStatuses makes sure of first.
Status event_path_status(const EventPathIB& path) {
    if (!emberAfEndpointIsEnabled(path.endpoint.Value())) return Status::UnsupportedEndpoint;
    if (emberAfFindServerCluster(path.endpoint.Value(), path.cluster.Value()) == nullptr) return Status::UnsupportedCluster;
    if (!has_event(path.endpoint.Value(), path.cluster.Value(), path.event.Value())) return Status::UnsupportedEvent;
    return Status::Success;
}

bool is_concrete(const EventPathIB& path) {
    return path.endpoint.HasValue() && path.cluster.HasValue() && path.event.HasValue();
}

Access::RequestPath request_path(EndpointId endpoint, ClusterId cluster, EventId event) {
    Access::RequestPath request;
    request.cluster = cluster;
    request.endpoint = endpoint;
    request.requestType = Access::RequestType::kEventReadRequest;
    request.entityId = event;
    return request;
}

// Writes one EventReportIB that holds only EventData. On an error the writer is left inside open
// containers, so the caller has to restore its own checkpoint.
CHIP_ERROR encode_event(TLV::TLVWriter& writer, const LoggedEvent& event) {
    TLV::TLVType report;
    TLV::TLVType data;
    TLV::TLVType path;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, data));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, path));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), event.options.endpoint));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), event.options.cluster));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), event.options.event));
    ReturnErrorOnFailure(writer.EndContainer(path));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), event.number));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), static_cast<uint8_t>(event.options.priority)));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), event.system_time_ms));
    TLV::TLVReader fields;
    fields.Init(event.fields);
    // Next() puts the reader on the first element of the stored fields, so CopyElement copies that
    // one element, re-tagged 7.
    ReturnErrorOnFailure(fields.Next());
    ReturnErrorOnFailure(CopyElement(fields, writer, TLV::ContextTag(7)));
    ReturnErrorOnFailure(writer.EndContainer(data));
    return writer.EndContainer(report);
}

}  // namespace

// The reader is taken by value, so each call starts at the array's first path. A path names the
// event when each field it has matches and an absent field matches anything, so {endpoint 1} names
// every event of endpoint 1. Paths that fail to decode are passed over, and after a match the rest
// are not compared.
bool EventPathsName(TLV::TLVReader paths, const LoggedEvent& event) {
    bool named = false;
    (void)ForEachElement(paths, [&](TLV::TLVReader& element) -> CHIP_ERROR {
        EventPathIB ib;
        if (!named && ib.Decode(element) == CHIP_NO_ERROR &&
            (!ib.endpoint.HasValue() || ib.endpoint.Value() == event.options.endpoint) &&
            (!ib.cluster.HasValue() || ib.cluster.Value() == event.options.cluster) &&
            (!ib.event.HasValue() || ib.event.Value() == event.options.event)) {
            named = true;
        }
        return CHIP_NO_ERROR;
    });
    return named;
}

// The Node (tag 0) is read only to check its type and then dropped, and other tags are ignored. A
// filter without an EventMin is refused and leaves event_min as it was.
CHIP_ERROR DecodeEventFilter(TLV::TLVReader& reader, EventNumber& event_min) {
    bool has_min = false;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        if (tag == 0) {
            NodeId node;
            return r.Get(node);
        }
        if (tag == 1) {
            has_min = true;
            return r.Get(event_min);
        }
        return CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(has_min, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// The largest EventMin among the filters that decode wins, and malformed filters are ignored:
// filters with 5 and 9 give 9. With no filters field the walk starts at 0.
EventNumber ImExchangeHandler::RequestedEventMin() const {
    TLV::TLVReader filters;
    EventNumber from = 0;
    if (!FindMessageField(mRequest, mRequestLength, mEventFiltersTag, filters)) return from;
    (void)ForEachElement(filters, [&](TLV::TLVReader& element) -> CHIP_ERROR {
        EventNumber min = 0;
        if (DecodeEventFilter(element, min) == CHIP_NO_ERROR && min > from) from = min;
        return CHIP_NO_ERROR;
    });
    return from;
}

bool ImExchangeHandler::EventAllowed(const LoggedEvent& event) {
    // An event that carries a fabric index goes only to a subject of that fabric. One with
    // kUndefinedFabricIndex goes on to the access check.
    if (event.options.fabric != kUndefinedFabricIndex && event.options.fabric != Subject().fabricIndex) return false;
    return Allowed(request_path(event.options.endpoint, event.options.cluster, event.options.event),
                   RequiredEventPrivilege(event.options.cluster, event.options.event));
}

// Existence is checked before access, so a path the device lacks gets its Unsupported status with
// no access check, and only concrete paths that fail either check get an entry. Unlike
// EventPathsName, a path that fails to decode ends the encoding with its error.
CHIP_ERROR ImExchangeHandler::EncodeEventStatuses(TLV::TLVWriter& writer) {
    TLV::TLVReader paths;
    if (!FindMessageField(mRequest, mRequestLength, mEventPathsTag, paths)) return CHIP_NO_ERROR;
    return ForEachElement(paths, [&](TLV::TLVReader& element) -> CHIP_ERROR {
        EventPathIB path;
        ReturnErrorOnFailure(path.Decode(element));
        if (!is_concrete(path)) return CHIP_NO_ERROR;
        Status status = event_path_status(path);
        if (status == Status::Success &&
            !Allowed(request_path(path.endpoint.Value(), path.cluster.Value(), path.event.Value()),
                     RequiredEventPrivilege(path.cluster.Value(), path.event.Value()))) {
            status = Status::UnsupportedAccess;
        }
        if (status == Status::Success) return CHIP_NO_ERROR;
        EventPathIB reported;
        reported.endpoint = path.endpoint;
        reported.cluster = path.cluster;
        reported.event = path.event;
        StatusIB ib;
        ib.status = status;
        TLV::TLVType report;
        TLV::TLVType event_status;
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report));
        ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, event_status));
        ReturnErrorOnFailure(reported.Encode(writer, TLV::ContextTag(0)));
        ReturnErrorOnFailure(ib.Encode(writer, TLV::ContextTag(1)));
        ReturnErrorOnFailure(writer.EndContainer(event_status));
        return writer.EndContainer(report);
    });
}

// mEventNext moves past every event looked at, whether placed or filtered out, so the next chunk
// resumes after the last one handled. With no event paths the message gets no EventReports field
// and more stays false.
CHIP_ERROR ImExchangeHandler::EncodeEventReports(TLV::TLVWriter& writer, bool& more) {
    more = false;
    TLV::TLVReader paths;
    if (!FindMessageField(mRequest, mRequestLength, mEventPathsTag, paths)) return CHIP_NO_ERROR;
    TLV::TLVType reports;
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, reports));
    if (!mEventStatusesSent) {
        ReturnErrorOnFailure(EncodeEventStatuses(writer));
        mEventStatusesSent = true;
    }
    EventLog& log = EventLog::Instance();
    LoggedEvent event;
    uint16_t placed = 0;
    while (log.FindFrom(mEventNext, event)) {
        if (EventPathsName(paths, event) && EventAllowed(event)) {
            // A copy of the writer, so that a failed or too-large event is undone whole.
            const TLV::TLVWriter checkpoint = writer;
            const CHIP_ERROR err = encode_event(writer, event);
            // An event that fits but leaves less than kChunkTail counts as not fitting, which
            // keeps room for the array's end and the message's end.
            if (err != CHIP_NO_ERROR || writer.GetRemainingFreeLength() < kChunkTail) {
                writer = checkpoint;
                if (err != CHIP_NO_ERROR && err != CHIP_ERROR_BUFFER_TOO_SMALL && err != CHIP_ERROR_NO_MEMORY) return err;
                // If the chunk already holds something (an event here, or mChunkReports non-zero),
                // the event waits: the break comes before mEventNext advances, so the next chunk
                // finds it again. In an otherwise empty chunk it can never fit, so it is logged
                // and passed over.
                if (placed > 0 || mChunkReports > 0) {
                    more = true;
                    break;
                }
                // Larger than a whole chunk: never sent.
                ChipLogError(InteractionModel, "Event 0x%" PRIx64 " does not fit a report", event.number);
            } else {
                placed++;
            }
        }
        // Set from the found event's number: with mEventNext 4 and event 7 found next, it becomes
        // 8.
        mEventNext = event.number + 1;
    }
    // When no event is pending, mEventNext is raised to the log's next number, so the next report
    // starts with events logged after this one.
    if (!more && mEventNext < log.NextNumber()) mEventNext = log.NextNumber();
    if (mSubscription != nullptr) mSubscription->event_min = mEventNext;
    // Closed even when more is true, so each chunk carries a complete array.
    return writer.EndContainer(reports);
}

}  // namespace app
}  // namespace chip
