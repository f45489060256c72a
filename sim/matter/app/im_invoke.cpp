// Invokes: each CommandDataIB of an InvokeRequest checked (the device has the command),
// access-checked at the command's privilege, refused NeedsTimedInteraction when it needs
// a timed invoke and did not come in one, then handed to the data model with a command
// handler that writes its outcome as an InvokeResponseIB: a status as a CommandStatusIB,
// a response as a CommandDataIB of the response command, a cluster's own failure as a
// StatusIB with its ClusterStatus; each with the request's CommandRef. Commands answer
// before they return. Several commands need a CommandRef each, all different.
#include "im_i.h"
#include "matter/app/interaction_model.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::MsgType;

// Fields of a command that came without any: an empty structure.
constexpr uint8_t kEmptyFields[] = {0x15, 0x18};

// Checks every field and each CommandDataIB: concrete paths, and CommandRefs on all of
// them, all different, when there are several.
CHIP_ERROR decode_invoke(ByteSpan payload, ActionRequest& request) {
    // DecodeActionRequest leaves request.requests on the array of commands.
    ReturnErrorOnFailure(DecodeActionRequest(payload, request));
    size_t count = 0;
    bool all_refs = true;
    // A copy, so request.requests still stands on the array for HandleInvoke's second walk.
    TLV::TLVReader commands = request.requests;
    TLV::TLVType outer;
    ReturnErrorOnFailure(commands.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = commands.Next()) == CHIP_NO_ERROR) {
        CommandDataIB command;
        ReturnErrorOnFailure(command.Decode(commands));
        VerifyOrReturnError(command.path.IsConcrete(), CHIP_ERROR_INVALID_TLV_ELEMENT);
        // Stays true only while every command so far has a reference.
        all_refs = all_refs && command.command_ref.HasValue();
        // The same reference twice: each earlier command compared with this one.
        if (command.command_ref.HasValue()) {
            // Each command with a reference re-reads the array from its start and compares the
            // first `count` commands, the ones before it. With refs 5 and 5, the second fails when
            // compared with the first. The work grows with the square of the count.
            TLV::TLVReader earlier = request.requests;
            TLV::TLVType earlier_outer;
            ReturnErrorOnFailure(earlier.EnterContainer(earlier_outer));
            for (size_t i = 0; i < count && earlier.Next() == CHIP_NO_ERROR; ++i) {
                CommandDataIB other;
                ReturnErrorOnFailure(other.Decode(earlier));
                VerifyOrReturnError(!(other.command_ref == command.command_ref), CHIP_ERROR_INVALID_TLV_ELEMENT);
            }
        }
        ++count;
    }
    // The loop has to end at the array's end; any other reader error is returned as it is.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    VerifyOrReturnError(count > 0, CHIP_ERROR_INVALID_TLV_ELEMENT);
    // One command may go without a reference, but two or more need one each, so two commands with
    // a single reference are refused.
    VerifyOrReturnError(count == 1 || all_refs, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Writes each command's outcome into the InvokeResponses list; one outcome a command.
class InvokeResponder final : public CommandHandler {
public:
    // Writes into the caller's writer, which stands inside the InvokeResponses array; one
    // responder serves every command of a request through Start.
    InvokeResponder(TLV::TLVWriter& writer, Transport::SecureSession* session) : mWriter(writer), mSession(session) {}

    // Must be called before each command: the reference goes into that command's outcome, and the
    // cleared flag lets the command be answered once.
    void Start(const Optional<uint16_t>& ref) {
        mRef = ref;
        mAnswered = false;
    }
    bool Answered() const { return mAnswered; }

    void AddStatus(const ConcreteCommandPath& path, Status status, const char* context) override {
        // The context is only logged; it never reaches the response.
        if (context != nullptr) {
            ChipLogProgress(InteractionModel, "Command 0x%02x: status 0x%02x (%s)", static_cast<unsigned>(path.mCommandId),
                            static_cast<unsigned>(status), context);
        }
        StatusIB ib;
        ib.status = status;
        AddStatusIB(path, ib);
    }
    void AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t cluster_status) override {
        StatusIB ib;
        ib.status = Status::Failure;
        ib.cluster_status.SetValue(cluster_status);
        AddStatusIB(path, ib);
    }
    CHIP_ERROR AddResponseData(const ConcreteCommandPath& path, CommandId response, const ResponseEncoder& encoder) override {
        // Refused once the command is answered. The InvokeResponseIB holds the response command's
        // path on the request's endpoint and cluster, the encoder's fields under tag 1, and the
        // reference under tag 2 when there is one.
        VerifyOrReturnError(!mAnswered, CHIP_ERROR_INCORRECT_STATE);
        const TLV::TLVWriter checkpoint = mWriter;
        TLV::TLVType ib;
        TLV::TLVType data;
        CHIP_ERROR err = mWriter.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, ib);
        if (err == CHIP_NO_ERROR) err = mWriter.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, data);
        if (err == CHIP_NO_ERROR) {
            err = CommandPathIB::Concrete(ConcreteCommandPath(path.mEndpointId, path.mClusterId, response))
                      .Encode(mWriter, TLV::ContextTag(0));
        }
        if (err == CHIP_NO_ERROR) err = encoder.Encode(mWriter, TLV::ContextTag(1));
        if (err == CHIP_NO_ERROR && mRef.HasValue()) err = mWriter.Put(TLV::ContextTag(2), mRef.Value());
        if (err == CHIP_NO_ERROR) err = mWriter.EndContainer(data);
        if (err == CHIP_NO_ERROR) err = mWriter.EndContainer(ib);
        // Keeping kResponseTail free leaves room to close the array and the message.
        if (err == CHIP_NO_ERROR && mWriter.GetRemainingFreeLength() < kResponseTail) err = CHIP_ERROR_BUFFER_TOO_SMALL;
        if (err != CHIP_NO_ERROR) {
            // Anything partly written is undone, and mAnswered stays as it was.
            mWriter = checkpoint;
            // Answered by the caller (AddResponse adds Failure); too long for the message:
            // ResourceExhausted here.
            if (err == CHIP_ERROR_BUFFER_TOO_SMALL) AddStatus(path, Status::ResourceExhausted, "response too long");
            // Lack of room becomes a ResourceExhausted status and success for the handler. Any
            // other error goes back with mAnswered still false, so HandleInvoke then answers
            // Failure.
            return err == CHIP_ERROR_BUFFER_TOO_SMALL ? CHIP_NO_ERROR : err;
        }
        mAnswered = true;
        return CHIP_NO_ERROR;
    }
    FabricIndex GetAccessingFabricIndex() const override {
        return mSession != nullptr ? mSession->GetFabricIndex() : kUndefinedFabricIndex;
    }
    ByteSpan GetAttestationChallenge() const override {
        return mSession != nullptr ? mSession->GetAttestationChallenge() : ByteSpan();
    }
    Transport::SecureSession* GetSecureSession() const override { return mSession; }

private:
    void AddStatusIB(const ConcreteCommandPath& path, const StatusIB& status) {
        // A second outcome for the same command is logged and dropped, so the first one stands.
        if (mAnswered) {
            ChipLogError(InteractionModel, "Command 0x%02x answered twice", static_cast<unsigned>(path.mCommandId));
            return;
        }
        CommandStatusIB ib;
        ib.path = CommandPathIB::Concrete(path);
        ib.status = status;
        ib.command_ref = mRef;
        const TLV::TLVWriter checkpoint = mWriter;
        TLV::TLVType outer;
        CHIP_ERROR err = mWriter.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
        if (err == CHIP_NO_ERROR) err = ib.Encode(mWriter, TLV::ContextTag(1));
        if (err == CHIP_NO_ERROR) err = mWriter.EndContainer(outer);
        // An entry that does not fit, or that leaves less than kResponseTail, is undone and
        // mOverflow is set; HandleInvoke then sends ResourceExhausted instead of the response.
        if (err != CHIP_NO_ERROR || mWriter.GetRemainingFreeLength() < kResponseTail) {
            mWriter = checkpoint;
            mOverflow = true;
        }
        // Set even when the entry was dropped, so no later outcome is tried for this command.
        mAnswered = true;
    }

public:
    bool Overflow() const { return mOverflow; }

private:
    TLV::TLVWriter& mWriter;
    Transport::SecureSession* mSession;
    Optional<uint16_t> mRef;
    bool mAnswered = false;
    bool mOverflow = false;
};

}  // namespace

void ImExchangeHandler::HandleInvoke(ByteSpan payload, bool timed) {
    mEngine.mCounters.invokes++;
    ActionRequest request;
    // The whole request is checked before anything runs, so a malformed one runs no command.
    if (decode_invoke(payload, request) != CHIP_NO_ERROR) {
        InvalidAction("malformed InvokeRequest");
        return;
    }
    // A mismatch is answered inside TimedFlagMatches.
    if (!TimedFlagMatches(request.timed_request, timed)) return;

    TLV::TLVWriter writer;
    writer.Init(mOut, sizeof mOut);
    TLV::TLVType message;
    TLV::TLVType responses;
    CHIP_ERROR err = StartMessage(writer, message);
    // SuppressResponse (tag 0) is always written false; the outcomes go into the array of tag 1.
    if (err == CHIP_NO_ERROR) err = writer.PutBoolean(TLV::ContextTag(0), false);
    if (err == CHIP_NO_ERROR) err = writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, responses);
    InvokeResponder responder(writer, Session());
    TLV::TLVType outer;
    if (err == CHIP_NO_ERROR) err = request.requests.EnterContainer(outer);
    // This second walk covers an array that decode_invoke has already checked.
    while (err == CHIP_NO_ERROR && request.requests.Next() == CHIP_NO_ERROR) {
        CommandDataIB command;
        err = command.Decode(request.requests);
        if (err != CHIP_NO_ERROR) break;
        const ConcreteCommandPath path = command.path.ToConcrete();
        responder.Start(command.command_ref);
        Access::RequestPath access;
        access.cluster = path.mClusterId;
        access.endpoint = path.mEndpointId;
        access.requestType = Access::RequestType::kCommandInvokeRequest;
        access.entityId = path.mCommandId;
        // The order is existence, then access, then the timed rule: a command on a missing
        // endpoint gets UnsupportedEndpoint with no access check, and a denied one never reaches
        // the timed rule.
        const Status exists = CheckCommandPath(path);
        if (exists != Status::Success) {
            responder.AddStatus(path, exists, nullptr);
        } else if (!Allowed(access, RequiredInvokePrivilege(path.mClusterId, path.mCommandId))) {
            responder.AddStatus(path, Status::UnsupportedAccess, nullptr);
        } else if (!timed && CommandNeedsTimedInvoke(path.mClusterId, path.mCommandId)) {
            responder.AddStatus(path, Status::NeedsTimedInteraction, nullptr);
        } else {
            TLV::TLVReader fields;
            // A command without fields is given an empty structure to read, with the reader put on
            // it by Next().
            if (command.has_fields) {
                fields = command.fields;
            } else {
                fields.Init(kEmptyFields, sizeof kEmptyFields);
                (void)fields.Next();
            }
            InvokeCommand(path, fields, &responder);
            // A handler that gave no outcome is answered Failure, so each command gets an entry.
            if (!responder.Answered()) responder.AddStatus(path, Status::Failure, "no outcome");
        }
    }
    if (err == CHIP_NO_ERROR) err = writer.EndContainer(responses);
    if (err == CHIP_NO_ERROR) err = EndMessage(writer, message);
    // An encoding error or a dropped outcome replaces the whole response with a ResourceExhausted
    // StatusResponse, even though the commands have already run.
    if (err != CHIP_NO_ERROR || responder.Overflow()) {
        ChipLogError(InteractionModel, "InvokeResponse does not fit: %s", err.Format());
        SendStatusResponse(Status::ResourceExhausted);
        return;
    }
    // With SuppressResponse the commands still ran, but nothing is sent back.
    if (request.suppress_response) {
        Finish();
        return;
    }
    Send(MsgType::InvokeResponse, writer.GetLengthWritten(), false);
}

}  // namespace app
}  // namespace chip
