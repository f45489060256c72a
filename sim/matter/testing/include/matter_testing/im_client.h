// A controller's end of the interaction model: it builds a Read, Write or Invoke request
// (a timed one with its TimedRequest first) on a new exchange of a secure session, and
// parses what comes back: ReportData chunk after chunk (each but the last answered with
// StatusResponse Success, the appends of split lists joined to their lists),
// WriteResponse, InvokeResponse or a StatusResponse. A Subscribe answers each priming
// chunk with StatusResponse Success and ends at the SubscribeResponse; the reports that
// come after, on exchanges the device opens, are collected (GetReports) and each is
// answered with a StatusResponse of the status the test sets (or not at all). Used by the tests and by a
// commissioner on the air; everything runs on the stack's thread, and the exchange's
// messages travel however its message layer carries them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "matter/app/data_model.h"
#include "matter/app/im_messages.h"
#include "matter/messaging/exchange.h"

namespace matter_testing {

class ImClient final : public chip::Messaging::ExchangeDelegate, public chip::Messaging::UnsolicitedMessageHandler {
public:
    using Bytes = std::vector<uint8_t>;
    using Status = chip::Protocols::InteractionModel::Status;

    struct AttributeValue {
        chip::app::ConcreteAttributePath path{0, 0, 0};
        chip::DataVersion version = 0;
        Bytes tlv;  // the value as one anonymous element, lists joined
    };
    struct AttributeStatus {
        chip::app::ConcreteAttributePath path{0, 0, 0};
        chip::app::StatusIB status;
    };
    struct CommandResult {
        chip::app::ConcreteCommandPath path{0, 0, 0};
        chip::Optional<uint16_t> ref;
        bool is_status = false;
        chip::app::StatusIB status;
        Bytes fields;  // a response's fields as one anonymous structure
    };
    struct Received {
        uint8_t opcode = 0;
        Bytes payload;
    };
    struct WriteItem {
        chip::app::AttributePathIB path;
        Bytes value;  // one anonymous element
        chip::Optional<chip::DataVersion> version;
    };
    struct InvokeItem {
        chip::app::ConcreteCommandPath path{0, 0, 0};
        Bytes fields;  // one anonymous structure; empty: no fields
        chip::Optional<uint16_t> ref;
    };
    // A subscription's report after its priming (its chunks joined).
    struct Report {
        uint32_t subscription_id = 0;
        size_t chunks = 0;
        bool has_attribute_reports = false;  // false: a keep-alive
        std::vector<AttributeValue> values;
        std::vector<AttributeStatus> attribute_statuses;
        std::vector<Bytes> payloads;  // each chunk as it came
    };
    struct Result {
        bool done = false;
        // Success, or what went wrong on this side: a malformed answer, no answer.
        CHIP_ERROR error = CHIP_NO_ERROR;
        std::vector<Received> messages;
        // The StatusResponse that ended the interaction, if one did.
        bool has_status_response = false;
        Status status_response = Status::Success;
        size_t report_chunks = 0;
        std::vector<AttributeValue> values;
        std::vector<AttributeStatus> attribute_statuses;
        std::vector<AttributeStatus> write_statuses;
        std::vector<CommandResult> commands;
        // A Subscribe's: the SubscriptionId of its priming reports, and its SubscribeResponse.
        uint32_t report_subscription_id = 0;
        bool has_subscribe_response = false;
        uint32_t subscription_id = 0;
        uint16_t max_interval = 0;
    };

    ImClient(chip::Messaging::ExchangeManager& exchanges, chip::Transport::Session* session)
        : mExchanges(exchanges), mSession(session) {}
    ~ImClient() override;

    // Each starts one interaction on a new exchange (one at a time); Result tells how it
    // went once `done`.
    CHIP_ERROR Read(const std::vector<chip::app::AttributePathIB>& paths, bool fabric_filtered = true,
                    const std::vector<chip::app::DataVersionFilterIB>& filters = {},
                    const std::vector<chip::app::EventPathIB>& events = {});
    CHIP_ERROR Write(const std::vector<WriteItem>& items);
    CHIP_ERROR Invoke(const std::vector<InvokeItem>& commands);
    // A SubscribeRequest; the client takes the reports of its subscriptions from then on.
    CHIP_ERROR Subscribe(const std::vector<chip::app::AttributePathIB>& paths, uint16_t min_interval_floor,
                         uint16_t max_interval_ceiling, bool keep_subscriptions = false, bool fabric_filtered = true,
                         const std::vector<chip::app::DataVersionFilterIB>& filters = {},
                         const std::vector<chip::app::EventPathIB>& events = {});
    // The reports that came after the primings, in order; forgotten by ClearReports.
    const std::vector<Report>& GetReports() const { return mReports; }
    void ClearReports() { mReports.clear(); }
    // How a report is answered: a StatusResponse of `report_answer`, or nothing at all.
    bool answer_reports = true;
    Status report_answer = Status::Success;
    // A TimedRequest of `timeout_ms`, then (once it is answered Success) the action, which
    // says it is timed; with `hold`, the action waits for SendHeldAction.
    CHIP_ERROR TimedWrite(uint16_t timeout_ms, const std::vector<WriteItem>& items, bool hold = false);
    CHIP_ERROR TimedInvoke(uint16_t timeout_ms, const std::vector<InvokeItem>& commands, bool hold = false);
    CHIP_ERROR SendHeldAction();
    // What the held action is to be instead: any payload under any opcode.
    void ReplaceHeldAction(uint8_t opcode, const Bytes& payload) {
        mActionOpcode = opcode;
        mAction = payload;
    }
    // Any payload under any opcode of the protocol, as a request.
    CHIP_ERROR SendRaw(uint8_t opcode, const Bytes& payload);

    // Another message on the exchange of the interaction under way (kept open by
    // `keep_exchange`); the result starts again.
    CHIP_ERROR Continue(uint8_t opcode, const Bytes& payload);
    // Ends the exchange under way at once, nothing more sent.
    void Abort();
    // The exchange stays open when an answer ends the interaction (see Continue).
    bool keep_exchange = false;
    // ReportData chunks that say more follow are answered StatusResponse Success; without,
    // the first chunk ends the interaction.
    bool answer_chunks = true;

    // Whether a message's TimedRequest field says timed: set by the timed calls; tests set
    // it to send a mismatch.
    bool say_timed = false;

    // The EventMin of each EventFilterIB that Read and Subscribe send (none: no filters).
    std::vector<uint64_t> event_mins;

    // One EventReportIB of a ReportData: an event, or the status of a concrete path.
    struct Event {
        chip::EndpointId endpoint = 0;
        chip::ClusterId cluster = 0;
        chip::EventId event = 0;
        bool is_status = false;
        uint8_t status = 0;
        uint64_t number = 0;
        uint8_t priority = 0;
        bool has_system_time = false;
        uint64_t system_time_ms = 0;
        Bytes data;  // the Data element, anonymous
    };
    // The EventReports of one ReportData payload, appended to `events`.
    static CHIP_ERROR ParseEvents(chip::ByteSpan payload, std::vector<Event>& events);

    const Result& GetResult() const { return mResult; }
    // Called when the interaction ended (its result done), from within the message
    // layer's handling: it may not destroy the client there.
    std::function<void()> on_done;

    // The requests' payloads, as these calls build them.
    static Bytes EncodeRead(const std::vector<chip::app::AttributePathIB>& paths, bool fabric_filtered,
                            const std::vector<chip::app::DataVersionFilterIB>& filters,
                            const std::vector<chip::app::EventPathIB>& events,
                            const std::vector<uint64_t>& event_mins = {});
    static Bytes EncodeWrite(const std::vector<WriteItem>& items, bool timed);
    static Bytes EncodeInvoke(const std::vector<InvokeItem>& commands, bool timed);
    static Bytes EncodeSubscribe(const std::vector<chip::app::AttributePathIB>& paths, uint16_t min_interval_floor,
                                 uint16_t max_interval_ceiling, bool keep_subscriptions, bool fabric_filtered,
                                 const std::vector<chip::app::DataVersionFilterIB>& filters,
                                 const std::vector<chip::app::EventPathIB>& events,
                                 const std::vector<uint64_t>& event_mins = {});

    CHIP_ERROR OnMessageReceived(chip::Messaging::ExchangeContext* ec, const chip::PayloadHeader& header,
                                 chip::ByteSpan payload) override;
    void OnResponseTimeout(chip::Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(chip::Messaging::ExchangeContext* ec) override;
    CHIP_ERROR OnUnsolicitedMessageReceived(const chip::PayloadHeader& header, const chip::Transport::Session& session,
                                            chip::Messaging::ExchangeDelegate*& delegate) override;

private:
    // The exchanges of the reports the device sends.
    struct ReportDelegate final : chip::Messaging::ExchangeDelegate {
        explicit ReportDelegate(ImClient& owner) : client(owner) {}
        CHIP_ERROR OnMessageReceived(chip::Messaging::ExchangeContext* ec, const chip::PayloadHeader& header,
                                     chip::ByteSpan payload) override;
        void OnResponseTimeout(chip::Messaging::ExchangeContext*) override { client.mReportExchange = nullptr; }
        void OnExchangeClosing(chip::Messaging::ExchangeContext*) override { client.mReportExchange = nullptr; }
        ImClient& client;
    };
    CHIP_ERROR OnSubscriptionReport(chip::Messaging::ExchangeContext* ec, chip::ByteSpan payload);
    CHIP_ERROR ParseReport(chip::ByteSpan payload, bool& more, std::vector<AttributeValue>& values,
                           std::vector<AttributeStatus>& statuses, uint32_t& subscription_id, bool& has_reports);

    CHIP_ERROR Start(uint8_t opcode, const Bytes& payload);
    CHIP_ERROR StartTimed(uint16_t timeout_ms, uint8_t opcode, const Bytes& action, bool hold);
    CHIP_ERROR SendOnExchange(uint8_t opcode, const Bytes& payload);
    void End(CHIP_ERROR error);
    CHIP_ERROR OnReport(chip::ByteSpan payload, bool& more);
    CHIP_ERROR OnWriteResponse(chip::ByteSpan payload);
    CHIP_ERROR OnInvokeResponse(chip::ByteSpan payload);
    static CHIP_ERROR AddValue(const chip::app::AttributeDataIB& data, std::vector<AttributeValue>& values);

    chip::Messaging::ExchangeManager& mExchanges;
    chip::Transport::Session* mSession;
    chip::Messaging::ExchangeContext* mExchange = nullptr;
    Result mResult;
    // A timed interaction's action, sent once its TimedRequest is answered.
    bool mTimedPending = false;
    bool mHold = false;
    bool mTimedAnswered = false;
    uint8_t mActionOpcode = 0;
    Bytes mAction;
    // Subscriptions: the interaction under way is one; reports are taken.
    bool mSubscribing = false;
    bool mListening = false;
    ReportDelegate mReportDelegate{*this};
    chip::Messaging::ExchangeContext* mReportExchange = nullptr;
    std::vector<Report> mReports;
};

}  // namespace matter_testing
