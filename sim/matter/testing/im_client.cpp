/*
 * Acts as an Interaction Model client over one session. It encodes Read, Subscribe, Write, Invoke
 * and Timed requests as TLV, sends each on one exchange, and gathers the replies into mResult
 * until End marks it done. Start opens the exchange. OnMessageReceived records and decodes each
 * reply: it either answers and keeps waiting, for chunked reports or a Timed request's first
 * status, or it ends the request. A timeout or a closing exchange clears mExchange. Reports that
 * later arrive on new exchanges reach the unsolicited handler that Subscribe registers, then
 * ReportDelegate, and are gathered into mReports. Start refuses while mExchange is set, so only
 * one request is outstanding at a time.
 */
#include "matter_testing/im_client.h"

#include <functional>

#include "matter/core/logging.h"

namespace matter_testing {

using namespace chip;
using namespace chip::app;
using Protocols::InteractionModel::MsgType;

namespace {

// Encode buffers are twice the maximum IM payload; take_element's scratch space is four times
// this.
constexpr size_t kBufferSize = Protocols::InteractionModel::kMaxPayloadLength * 2;
// Set on each new exchange in Start; when it lapses, OnResponseTimeout ends the request.
constexpr System::Clock::Timeout kResponseTimeout{30000};

// Keeps only the bytes the writer produced; the writer must have been initialised over buffer.
ImClient::Bytes finish(TLV::TLVWriter& writer, const std::vector<uint8_t>& buffer) {
    return ImClient::Bytes(buffer.begin(), buffer.begin() + static_cast<long>(writer.GetLengthWritten()));
}

// Copies a pre-encoded anonymous element to `writer` under `tag`.
CHIP_ERROR put_encoded(TLV::TLVWriter& writer, TLV::Tag tag, const ImClient::Bytes& element) {
    TLV::TLVReader reader;
    reader.Init(element.data(), element.size());
    // Moves onto the element itself; an empty element fails here.
    ReturnErrorOnFailure(reader.Next());
    return CopyElement(reader, writer, tag);
}

// The element the reader is on, alone and anonymous.
CHIP_ERROR take_element(TLV::TLVReader& reader, ImClient::Bytes& out) {
    // The scratch size bounds the element that can be taken; a larger one fails in CopyElement.
    std::vector<uint8_t> buffer(kBufferSize * 4);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    // The copy is made from a duplicate reader, so the caller's reader stays where it was.
    TLV::TLVReader copy = reader;
    ReturnErrorOnFailure(CopyElement(copy, writer, TLV::AnonymousTag()));
    out = finish(writer, buffer);
    return CHIP_NO_ERROR;
}

// The blocks as an array under `tag`; nothing when there are none.
template <class Block>
void put_blocks(TLV::TLVWriter& writer, uint8_t tag, const std::vector<Block>& blocks) {
    if (blocks.empty()) return;
    TLV::TLVType list;
    // Encoding errors abort the process through VerifyOrDie rather than being returned.
    VerifyOrDie(writer.StartContainer(TLV::ContextTag(tag), TLV::kTLVType_Array, list) == CHIP_NO_ERROR);
    for (const Block& block : blocks) VerifyOrDie(block.Encode(writer, TLV::AnonymousTag()) == CHIP_NO_ERROR);
    VerifyOrDie(writer.EndContainer(list) == CHIP_NO_ERROR);
}

// EventFilterIBs {1 EventMin} as an array under `tag`; nothing when there are none.
void put_event_filters(TLV::TLVWriter& writer, uint8_t tag, const std::vector<uint64_t>& mins) {
    if (mins.empty()) return;
    TLV::TLVType list;
    TLV::TLVType filter;
    VerifyOrDie(writer.StartContainer(TLV::ContextTag(tag), TLV::kTLVType_Array, list) == CHIP_NO_ERROR);
    for (uint64_t min : mins) {
        VerifyOrDie(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, filter) == CHIP_NO_ERROR);
        // Each minimum becomes its own filter structure with only tag 1 set.
        VerifyOrDie(writer.Put(TLV::ContextTag(1), min) == CHIP_NO_ERROR);
        VerifyOrDie(writer.EndContainer(filter) == CHIP_NO_ERROR);
    }
    VerifyOrDie(writer.EndContainer(list) == CHIP_NO_ERROR);
}

}  // namespace

// Reads field 2 of the ReportData message. Each context field inside each report element becomes
// one Event, with kind 0 marking a status entry. Path parts missing from the message default to 0.
// Any decode error ends the walk, and events already appended stay in the vector.
CHIP_ERROR ImClient::ParseEvents(ByteSpan payload, std::vector<Event>& events) {
    TLV::TLVReader reader;
    ReturnErrorOnFailure(OpenMessage(payload, reader));
    return ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        if (tag != 2) return CHIP_NO_ERROR;
        return ForEachElement(r, [&](TLV::TLVReader& report) -> CHIP_ERROR {
            return ForEachContextField(report, [&](uint8_t kind, TLV::TLVReader& ib) -> CHIP_ERROR {
                Event event;
                event.is_status = kind == 0;
                ReturnErrorOnFailure(ForEachContextField(ib, [&](uint8_t field, TLV::TLVReader& f) -> CHIP_ERROR {
                    if (field == 0) {
                        EventPathIB path;
                        ReturnErrorOnFailure(path.Decode(f));
                        event.endpoint = path.endpoint.ValueOr(0);
                        event.cluster = path.cluster.ValueOr(0);
                        event.event = path.event.ValueOr(0);
                        return CHIP_NO_ERROR;
                    }
                    // Field 1 is a StatusIB in a status entry but the event number otherwise, so
                    // the status test has to come before the plain field-1 case.
                    if (event.is_status && field == 1) {
                        StatusIB status;
                        ReturnErrorOnFailure(status.Decode(f));
                        event.status = static_cast<uint8_t>(status.status);
                        return CHIP_NO_ERROR;
                    }
                    if (field == 1) return f.Get(event.number);
                    if (field == 2) return f.Get(event.priority);
                    if (field == 4) {
                        event.has_system_time = true;
                        return f.Get(event.system_time_ms);
                    }
                    if (field == 7) {
                        // Data is copied into 1024 bytes and then cut to the length written;
                        // larger data fails the copy and the whole parse.
                        event.data.resize(1024);
                        TLV::TLVWriter writer;
                        writer.Init(event.data.data(), event.data.size());
                        ReturnErrorOnFailure(CopyElement(f, writer, TLV::AnonymousTag()));
                        event.data.resize(writer.GetLengthWritten());
                    }
                    return CHIP_NO_ERROR;
                }));
                events.push_back(event);
                return CHIP_NO_ERROR;
            });
        });
    });
}

// Aborts both exchanges and drops the ReportData handler registration, so no callback reaches a
// destroyed client.
ImClient::~ImClient() {
    if (mExchange != nullptr) mExchange->Abort();
    if (mReportExchange != nullptr) mReportExchange->Abort();
    if (mListening) {
        (void)mExchanges.UnregisterUnsolicitedMessageHandlerForType(Protocols::kInteractionModel,
                                                                    static_cast<uint8_t>(MsgType::ReportData));
    }
}

// Tags in order: 0 keep subscriptions, 1 and 2 the interval bounds, 3 attribute paths, 4 event
// paths, 5 event filters, 7 fabric filtered, 8 data version filters. Empty lists are left out.
ImClient::Bytes ImClient::EncodeSubscribe(const std::vector<AttributePathIB>& paths, uint16_t min_interval_floor,
                                          uint16_t max_interval_ceiling, bool keep_subscriptions, bool fabric_filtered,
                                          const std::vector<DataVersionFilterIB>& filters,
                                          const std::vector<EventPathIB>& events, const std::vector<uint64_t>& event_mins) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType message;
    VerifyOrDie(StartMessage(writer, message) == CHIP_NO_ERROR);
    VerifyOrDie(writer.PutBoolean(TLV::ContextTag(0), keep_subscriptions) == CHIP_NO_ERROR);
    VerifyOrDie(writer.Put(TLV::ContextTag(1), min_interval_floor) == CHIP_NO_ERROR);
    VerifyOrDie(writer.Put(TLV::ContextTag(2), max_interval_ceiling) == CHIP_NO_ERROR);
    put_blocks(writer, 3, paths);
    put_blocks(writer, 4, events);
    put_event_filters(writer, 5, event_mins);
    VerifyOrDie(writer.PutBoolean(TLV::ContextTag(7), fabric_filtered) == CHIP_NO_ERROR);
    put_blocks(writer, 8, filters);
    VerifyOrDie(EndMessage(writer, message) == CHIP_NO_ERROR);
    return finish(writer, buffer);
}

CHIP_ERROR ImClient::Subscribe(const std::vector<AttributePathIB>& paths, uint16_t min_interval_floor,
                               uint16_t max_interval_ceiling, bool keep_subscriptions, bool fabric_filtered,
                               const std::vector<DataVersionFilterIB>& filters, const std::vector<EventPathIB>& events) {
    // The unsolicited ReportData handler is registered once and stays until destruction, so later
    // subscriptions reuse it.
    if (!mListening) {
        ReturnErrorOnFailure(mExchanges.RegisterUnsolicitedMessageHandlerForType(
            Protocols::kInteractionModel, static_cast<uint8_t>(MsgType::ReportData), this));
        mListening = true;
    }
    // Event minimums come from the event_mins member, not a parameter, so it must be set before
    // the call.
    const CHIP_ERROR err =
        Start(static_cast<uint8_t>(MsgType::SubscribeRequest),
              EncodeSubscribe(paths, min_interval_floor, max_interval_ceiling, keep_subscriptions, fabric_filtered, filters, events,
                              event_mins));
    // While mSubscribing is set, OnMessageReceived answers every priming chunk, the last one
    // included, until the SubscribeResponse clears it.
    mSubscribing = err == CHIP_NO_ERROR;
    return err;
}

CHIP_ERROR ImClient::OnUnsolicitedMessageReceived(const PayloadHeader&, const Transport::Session& session,
                                                  Messaging::ExchangeDelegate*& delegate) {
    // Reports from any other session are refused. Accepted ones go to mReportDelegate, which keeps
    // them apart from the request exchange that this client itself handles.
    VerifyOrReturnError(&session == mSession, CHIP_ERROR_INCORRECT_STATE);
    delegate = &mReportDelegate;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ImClient::ReportDelegate::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                                       ByteSpan payload) {
    // Any opcode other than ReportData on such an exchange closes it and is returned as an error.
    if (header.opcode != static_cast<uint8_t>(MsgType::ReportData)) {
        ec->Close();
        return CHIP_ERROR_INVALID_MESSAGE_TYPE;
    }
    return client.OnSubscriptionReport(ec, payload);
}

// Two chunks on exchange A, then one on exchange B, give two Reports, with chunks 2 and 1. A
// Report's has_attribute_reports stays true once any of its chunks carried attribute reports.
CHIP_ERROR ImClient::OnSubscriptionReport(Messaging::ExchangeContext* ec, ByteSpan payload) {
    // A further chunk of the report under way, or a new report.
    if (ec != mReportExchange || mReports.empty()) mReports.push_back(Report());
    mReportExchange = ec;
    Report& report = mReports.back();
    report.chunks++;
    report.payloads.emplace_back(payload.begin(), payload.end());
    bool more = false;
    bool has_reports = false;
    const CHIP_ERROR err = ParseReport(payload, more, report.values, report.attribute_statuses, report.subscription_id, has_reports);
    report.has_attribute_reports = report.has_attribute_reports || has_reports;
    // With answer_reports false nothing is sent, and mReportExchange keeps pointing at this
    // exchange.
    if (!answer_reports) return err;
    uint8_t buffer[16];
    MutableByteSpan out(buffer, sizeof buffer);
    // A parse failure is answered with InvalidAction, whatever report_answer holds.
    const Status answer = err == CHIP_NO_ERROR ? report_answer : Status::InvalidAction;
    ReturnErrorOnFailure(EncodeStatusResponse(answer, out));
    // A response is requested only when more chunks follow and the answer is Success. Otherwise
    // the exchange is closed and forgotten after sending; e.g. the last chunk, with more false,
    // ends it.
    const Messaging::SendFlags flags = more && answer == Status::Success
                                           ? Messaging::SendFlags(Messaging::SendMessageFlags::kExpectResponse)
                                           : Messaging::SendFlags();
    ReturnErrorOnFailure(ec->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(MsgType::StatusResponse), out, flags));
    if (!more || answer != Status::Success) {
        mReportExchange = nullptr;
        ec->Close();
    }
    return err;
}

// Tags in order: 0 attribute paths, 1 event paths, 2 event filters, 3 fabric filtered, 4 data
// version filters. Empty lists are left out.
ImClient::Bytes ImClient::EncodeRead(const std::vector<AttributePathIB>& paths, bool fabric_filtered,
                                     const std::vector<DataVersionFilterIB>& filters,
                                     const std::vector<EventPathIB>& events, const std::vector<uint64_t>& event_mins) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType message;
    VerifyOrDie(StartMessage(writer, message) == CHIP_NO_ERROR);
    put_blocks(writer, 0, paths);
    put_blocks(writer, 1, events);
    put_event_filters(writer, 2, event_mins);
    VerifyOrDie(writer.PutBoolean(TLV::ContextTag(3), fabric_filtered) == CHIP_NO_ERROR);
    put_blocks(writer, 4, filters);
    VerifyOrDie(EndMessage(writer, message) == CHIP_NO_ERROR);
    return finish(writer, buffer);
}

namespace {

// A WriteRequest or an InvokeRequest: SuppressResponse false, TimedRequest, then the
// requests' list as `items` writes it.
ImClient::Bytes encode_action(bool timed, const std::function<void(TLV::TLVWriter&)>& items) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType message;
    TLV::TLVType list;
    VerifyOrDie(StartMessage(writer, message) == CHIP_NO_ERROR);
    VerifyOrDie(writer.PutBoolean(TLV::ContextTag(0), false) == CHIP_NO_ERROR);
    VerifyOrDie(writer.PutBoolean(TLV::ContextTag(1), timed) == CHIP_NO_ERROR);
    VerifyOrDie(writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, list) == CHIP_NO_ERROR);
    // items writes each request element, anonymous-tagged, inside the open array.
    items(writer);
    VerifyOrDie(writer.EndContainer(list) == CHIP_NO_ERROR);
    VerifyOrDie(EndMessage(writer, message) == CHIP_NO_ERROR);
    return finish(writer, buffer);
}

}  // namespace

// Each item becomes one attribute data element carrying item.version and item.path, with the
// pre-encoded value copied under tag 2.
ImClient::Bytes ImClient::EncodeWrite(const std::vector<WriteItem>& items, bool timed) {
    return encode_action(timed, [&](TLV::TLVWriter& writer) {
        for (const WriteItem& item : items) {
            TLV::TLVType data;
            VerifyOrDie(StartAttributeData(writer, TLV::AnonymousTag(), item.version, item.path, data) == CHIP_NO_ERROR);
            VerifyOrDie(put_encoded(writer, TLV::ContextTag(2), item.value) == CHIP_NO_ERROR);
            VerifyOrDie(writer.EndContainer(data) == CHIP_NO_ERROR);
        }
    });
}

// Empty fields leave out tag 1 entirely, and tag 2 is written only when ref has a value.
ImClient::Bytes ImClient::EncodeInvoke(const std::vector<InvokeItem>& commands, bool timed) {
    return encode_action(timed, [&](TLV::TLVWriter& writer) {
        for (const InvokeItem& command : commands) {
            TLV::TLVType data;
            VerifyOrDie(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, data) == CHIP_NO_ERROR);
            VerifyOrDie(CommandPathIB::Concrete(command.path).Encode(writer, TLV::ContextTag(0)) == CHIP_NO_ERROR);
            if (!command.fields.empty()) VerifyOrDie(put_encoded(writer, TLV::ContextTag(1), command.fields) == CHIP_NO_ERROR);
            if (command.ref.HasValue()) VerifyOrDie(writer.Put(TLV::ContextTag(2), command.ref.Value()) == CHIP_NO_ERROR);
            VerifyOrDie(writer.EndContainer(data) == CHIP_NO_ERROR);
        }
    });
}

CHIP_ERROR ImClient::Read(const std::vector<AttributePathIB>& paths, bool fabric_filtered,
                          const std::vector<DataVersionFilterIB>& filters, const std::vector<EventPathIB>& events) {
    // Like Subscribe, event minimums come from the event_mins member.
    return Start(static_cast<uint8_t>(MsgType::ReadRequest), EncodeRead(paths, fabric_filtered, filters, events, event_mins));
}

CHIP_ERROR ImClient::Write(const std::vector<WriteItem>& items) {
    // say_timed sets only the request's timed flag; no TimedRequest message is sent first.
    // StartTimed sets say_timed to true and nothing here clears it, so later plain Writes and
    // Invokes keep the flag.
    return Start(static_cast<uint8_t>(MsgType::WriteRequest), EncodeWrite(items, say_timed));
}

CHIP_ERROR ImClient::Invoke(const std::vector<InvokeItem>& commands) {
    return Start(static_cast<uint8_t>(MsgType::InvokeRequest), EncodeInvoke(commands, say_timed));
}

CHIP_ERROR ImClient::TimedWrite(uint16_t timeout_ms, const std::vector<WriteItem>& items, bool hold) {
    return StartTimed(timeout_ms, static_cast<uint8_t>(MsgType::WriteRequest), EncodeWrite(items, true), hold);
}

CHIP_ERROR ImClient::TimedInvoke(uint16_t timeout_ms, const std::vector<InvokeItem>& commands, bool hold) {
    return StartTimed(timeout_ms, static_cast<uint8_t>(MsgType::InvokeRequest), EncodeInvoke(commands, true), hold);
}

// Stores the action, then sends only the TimedRequest. After the first Success status,
// OnMessageReceived sends the stored action on the same exchange; with hold set, SendHeldAction
// must be called instead. mTimedPending and mHold are set before Start because Start leaves them
// unchanged.
CHIP_ERROR ImClient::StartTimed(uint16_t timeout_ms, uint8_t opcode, const Bytes& action, bool hold) {
    say_timed = true;
    mTimedPending = true;
    mHold = hold;
    mActionOpcode = opcode;
    mAction = action;
    uint8_t buffer[16];
    MutableByteSpan out(buffer, sizeof buffer);
    ReturnErrorOnFailure(EncodeTimedRequest(timeout_ms, out));
    return Start(static_cast<uint8_t>(MsgType::TimedRequest), Bytes(out.begin(), out.end()));
}

CHIP_ERROR ImClient::SendHeldAction() {
    // Requires a pending Timed request whose Success has arrived and an open exchange. Clearing
    // mTimedPending makes the next status count as the action's own response.
    VerifyOrReturnError(mTimedPending && mTimedAnswered && mExchange != nullptr, CHIP_ERROR_INCORRECT_STATE);
    mTimedPending = false;
    return SendOnExchange(mActionOpcode, mAction);
}

CHIP_ERROR ImClient::SendRaw(uint8_t opcode, const Bytes& payload) { return Start(opcode, payload); }

// mExchange is cleared before Abort, so any callback during the abort finds no current exchange.
void ImClient::Abort() {
    if (mExchange == nullptr) return;
    Messaging::ExchangeContext* ec = mExchange;
    mExchange = nullptr;
    ec->Abort();
}

// Sends on the exchange still open, e.g. one kept by keep_exchange, with a fresh result.
CHIP_ERROR ImClient::Continue(uint8_t opcode, const Bytes& payload) {
    VerifyOrReturnError(mExchange != nullptr, CHIP_ERROR_INCORRECT_STATE);
    mResult = Result();
    return SendOnExchange(opcode, payload);
}

// Resets the result and the timed-answer and subscribing flags, opens a new exchange on mSession
// with this client as delegate, and sends. A send failure goes through End, so mResult.done and
// on_done report it as well as the return value.
CHIP_ERROR ImClient::Start(uint8_t opcode, const Bytes& payload) {
    VerifyOrReturnError(mExchange == nullptr, CHIP_ERROR_INCORRECT_STATE);
    mResult = Result();
    mTimedAnswered = false;
    mSubscribing = false;
    mExchange = mExchanges.NewContext(mSession, this);
    VerifyOrReturnError(mExchange != nullptr, CHIP_ERROR_NO_MEMORY);
    mExchange->SetResponseTimeout(kResponseTimeout);
    const CHIP_ERROR err = SendOnExchange(opcode, payload);
    if (err != CHIP_NO_ERROR) End(err);
    return err;
}

CHIP_ERROR ImClient::SendOnExchange(uint8_t opcode, const Bytes& payload) {
    VerifyOrReturnError(mExchange != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mExchange->SendMessage(Protocols::kInteractionModel, opcode, ByteSpan(payload.data(), payload.size()));
}

// Only the first call counts; later calls leave the result alone. With keep_exchange set the
// exchange stays open for Continue. on_done runs after the exchange has been handled.
void ImClient::End(CHIP_ERROR error) {
    if (mResult.done) return;
    mResult.done = true;
    mResult.error = error;
    if (mExchange != nullptr && !keep_exchange) {
        Messaging::ExchangeContext* ec = mExchange;
        mExchange = nullptr;
        ec->Close();
    }
    if (on_done) on_done();
}

// Each message is recorded in mResult.messages before it is decoded. Paths that return early keep
// the request open for the next message; all others end it through End. The decode error goes to
// mResult.error, and the exchange layer is told success.
CHIP_ERROR ImClient::OnMessageReceived(Messaging::ExchangeContext*, const PayloadHeader& header, ByteSpan payload) {
    mResult.messages.push_back(Received{header.opcode, Bytes(payload.begin(), payload.end())});
    CHIP_ERROR err = CHIP_NO_ERROR;
    switch (static_cast<MsgType>(header.opcode)) {
    case MsgType::StatusResponse: {
        Status status;
        err = DecodeStatusResponse(payload, status);
        if (err != CHIP_NO_ERROR) break;
        // Only the first Success status of a pending Timed request counts as its answer. A
        // non-Success status falls through and ends the request as the final status.
        if (mTimedPending && !mTimedAnswered && status == Status::Success) {
            mTimedAnswered = true;
            if (!mHold) err = SendHeldAction();
            // If sending the action fails, that error ends the request.
            if (err == CHIP_NO_ERROR) return CHIP_NO_ERROR;
            break;
        }
        mResult.has_status_response = true;
        mResult.status_response = status;
        break;
    }
    // A chunk with more to follow, or any chunk while subscribing, is answered with Success and
    // the request waits for the next message. With answer_chunks false, the first chunk ends the
    // request.
    case MsgType::ReportData: {
        bool more = false;
        err = OnReport(payload, more);
        // A subscription's priming asks for an answer to every chunk, its last included.
        if (err == CHIP_NO_ERROR && (more || mSubscribing) && answer_chunks) {
            uint8_t buffer[16];
            MutableByteSpan out(buffer, sizeof buffer);
            err = EncodeStatusResponse(Status::Success, out);
            if (err == CHIP_NO_ERROR) err = SendOnExchange(static_cast<uint8_t>(MsgType::StatusResponse), Bytes(out.begin(), out.end()));
            if (err == CHIP_NO_ERROR) return CHIP_NO_ERROR;
        }
        break;
    }
    case MsgType::SubscribeResponse: {
        // 0 SubscriptionId, 2 MaxInterval.
        TLV::TLVReader reader;
        err = OpenMessage(payload, reader);
        if (err == CHIP_NO_ERROR) {
            err = ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
                if (tag == 0) return r.Get(mResult.subscription_id);
                if (tag == 2) return r.Get(mResult.max_interval);
                return CHIP_NO_ERROR;
            });
        }
        // A decode error leaves has_subscribe_response false; the subscribing flag is cleared
        // either way.
        mResult.has_subscribe_response = err == CHIP_NO_ERROR;
        mSubscribing = false;
        break;
    }
    case MsgType::WriteResponse:
        err = OnWriteResponse(payload);
        break;
    case MsgType::InvokeResponse:
        err = OnInvokeResponse(payload);
        break;
    default:
        err = CHIP_ERROR_INVALID_MESSAGE_TYPE;
        break;
    }
    End(err);
    return CHIP_NO_ERROR;
}

// mExchange is dropped without Close; the result records a timeout only if it is not already done.
void ImClient::OnResponseTimeout(Messaging::ExchangeContext*) {
    mExchange = nullptr;
    if (!mResult.done) {
        mResult.done = true;
        mResult.error = CHIP_ERROR_TIMEOUT;
        if (on_done) on_done();
    }
}

// Forgets the exchange so no later call uses one that is going away.
void ImClient::OnExchangeClosing(Messaging::ExchangeContext*) { mExchange = nullptr; }

// Gathers into mResult's values and statuses; whether the chunk held attribute reports is not kept
// here.
CHIP_ERROR ImClient::OnReport(ByteSpan payload, bool& more) {
    mResult.report_chunks++;
    bool has_reports = false;
    return ParseReport(payload, more, mResult.values, mResult.attribute_statuses, mResult.report_subscription_id, has_reports);
}

// more is reset before parsing, so a chunk without field 3 counts as the last one. Field 0 gives
// the subscription id and field 1 the attribute reports. Data reports go through AddValue, and
// status reports must name a concrete path.
CHIP_ERROR ImClient::ParseReport(ByteSpan payload, bool& more, std::vector<AttributeValue>& values,
                                 std::vector<AttributeStatus>& statuses, uint32_t& subscription_id, bool& has_reports) {
    TLV::TLVReader reader;
    ReturnErrorOnFailure(OpenMessage(payload, reader));
    more = false;
    return ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            return r.Get(subscription_id);
        case 1:
            has_reports = true;
            return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
                AttributeReportIB report;
                ReturnErrorOnFailure(report.Decode(element));
                if (report.has_data) return AddValue(report.data, values);
                VerifyOrReturnError(report.status.path.IsConcrete(), CHIP_ERROR_INVALID_TLV_ELEMENT);
                statuses.push_back(AttributeStatus{report.status.path.ToConcrete(), report.status.status});
                return CHIP_NO_ERROR;
            });
        case 3:
            return r.Get(more);
        default:
            return CHIP_NO_ERROR;
        }
    });
}

// A report without a list index adds a new entry holding the whole value. A report with a list
// index must be an append to the same path as the last entry, and that entry's array is rebuilt
// with the new element at its end. E.g. a list [a] followed by an append of b leaves one entry [a,
// b], not two.
CHIP_ERROR ImClient::AddValue(const AttributeDataIB& data, std::vector<AttributeValue>& values) {
    VerifyOrReturnError(data.path.IsConcrete(), CHIP_ERROR_INVALID_TLV_ELEMENT);
    const ConcreteAttributePath path = data.path.ToConcrete();
    TLV::TLVReader value = data.data;
    if (!data.path.has_list_index) {
        AttributeValue entry;
        entry.path = path;
        entry.version = data.data_version.ValueOr(0);
        ReturnErrorOnFailure(take_element(value, entry.tlv));
        values.push_back(entry);
        return CHIP_NO_ERROR;
    }
    // An append: to the list the report gave last for the path.
    VerifyOrReturnError(data.path.IsListAppend(), CHIP_ERROR_INVALID_TLV_ELEMENT);
    VerifyOrReturnError(!values.empty() && values.back().path == path, CHIP_ERROR_INVALID_TLV_ELEMENT);
    AttributeValue& list = values.back();
    TLV::TLVReader existing;
    existing.Init(list.tlv.data(), list.tlv.size());
    ReturnErrorOnFailure(existing.Next());
    VerifyOrReturnError(existing.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    // The rebuilt array has room for the old encoding plus kBufferSize for the appended element.
    std::vector<uint8_t> buffer(list.tlv.size() + kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType writer_outer;
    TLV::TLVType reader_outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, writer_outer));
    ReturnErrorOnFailure(existing.EnterContainer(reader_outer));
    while (existing.Next() == CHIP_NO_ERROR) ReturnErrorOnFailure(CopyElement(existing, writer, TLV::AnonymousTag()));
    ReturnErrorOnFailure(CopyElement(value, writer, TLV::AnonymousTag()));
    ReturnErrorOnFailure(writer.EndContainer(writer_outer));
    list.tlv = finish(writer, buffer);
    return CHIP_NO_ERROR;
}

// Only field 0 is read, and statuses are appended in the order the message lists them.
CHIP_ERROR ImClient::OnWriteResponse(ByteSpan payload) {
    TLV::TLVReader reader;
    ReturnErrorOnFailure(OpenMessage(payload, reader));
    return ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        if (tag != 0) return CHIP_NO_ERROR;
        return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
            AttributeStatusIB status;
            ReturnErrorOnFailure(status.Decode(element));
            // As the request named it (a wildcard's parts as invalid ids).
            const ConcreteAttributePath path(status.path.endpoint.ValueOr(kInvalidEndpointId),
                                             status.path.cluster.ValueOr(0xFFFFFFFF),
                                             status.path.attribute.ValueOr(kInvalidAttributeId));
            mResult.write_statuses.push_back(AttributeStatus{path, status.status});
            return CHIP_NO_ERROR;
        });
    });
}

// Only field 1 is read. A command response records its path, its ref and, when present, its fields
// as one anonymous element. A status response records path, ref and status with is_status set.
// Either kind needs a concrete path, or the whole parse fails.
CHIP_ERROR ImClient::OnInvokeResponse(ByteSpan payload) {
    TLV::TLVReader reader;
    ReturnErrorOnFailure(OpenMessage(payload, reader));
    return ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        if (tag != 1) return CHIP_NO_ERROR;
        return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
            InvokeResponseIB response;
            ReturnErrorOnFailure(response.Decode(element));
            CommandResult result;
            if (response.has_command) {
                VerifyOrReturnError(response.command.path.IsConcrete(), CHIP_ERROR_INVALID_TLV_ELEMENT);
                result.path = response.command.path.ToConcrete();
                result.ref = response.command.command_ref;
                if (response.command.has_fields) {
                    TLV::TLVReader fields = response.command.fields;
                    ReturnErrorOnFailure(take_element(fields, result.fields));
                }
            } else {
                VerifyOrReturnError(response.status.path.IsConcrete(), CHIP_ERROR_INVALID_TLV_ELEMENT);
                result.path = response.status.path.ToConcrete();
                result.ref = response.status.command_ref;
                result.is_status = true;
                result.status = response.status.status;
            }
            mResult.commands.push_back(result);
            return CHIP_NO_ERROR;
        });
    });
}

}  // namespace matter_testing
