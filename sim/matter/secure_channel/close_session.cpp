// The peer's CloseSession on a secure session.
#include "matter/secure_channel/close_session.h"

#include "matter/core/logging.h"
#include "matter/messaging/status_report.h"

namespace chip {
namespace SecureChannel {

namespace {
// The one message type this handler registers for and matches on; Init and Shutdown must pass the
// same type so the unregister undoes the registration.
constexpr uint8_t kStatusReportType = static_cast<uint8_t>(Protocols::SecureChannel::MsgType::kStatusReport);
}  // namespace

// Resets the close counter and makes this the handler for status reports that open an exchange;
// the result is the registration's. A null delegate is allowed and only skips the notification.
CHIP_ERROR CloseSessionHandler::Init(Messaging::ExchangeManager& manager, Delegate* delegate) {
    mManager = &manager;
    mDelegate = delegate;
    mClosed = 0;
    return manager.RegisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel, kStatusReportType, this);
}

void CloseSessionHandler::Shutdown() {
    // Makes Shutdown a no-op before Init or when called a second time, since it clears mManager.
    if (mManager == nullptr) return;
    (void)mManager->UnregisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel, kStatusReportType);
    mManager = nullptr;
}

CHIP_ERROR CloseSessionHandler::OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                                             Messaging::ExchangeDelegate*& delegate) {
    VerifyOrReturnError(header.HasMessageType(Protocols::kSecureChannel, kStatusReportType), CHIP_ERROR_NO_MESSAGE_HANDLER);
    // CloseSession only ends secure sessions, so a report on an unsecured one is refused; the cast
    // in OnMessageReceived relies on this check.
    if (!session.IsSecure()) {
        ChipLogError(SecureChannel, "Status report on an unsecured session dropped");
        return CHIP_ERROR_INCORRECT_STATE;
    }
    delegate = this;
    return CHIP_NO_ERROR;
}

CHIP_ERROR CloseSessionHandler::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader&, ByteSpan payload) {
    Protocols::StatusReport report;
    Transport::Session* session = ec->GetSession();
    // Only a decoded report with general code success, the secure channel protocol and the
    // CloseSession code counts; a report that fails to decode is logged with whatever fields it
    // holds.
    const bool close = report.Decode(payload) == CHIP_NO_ERROR && report.general_code == Protocols::GeneralStatusCode::kSuccess &&
                       report.protocol == Protocols::kSecureChannel &&
                       report.protocol_code == static_cast<uint16_t>(Protocols::SecureChannel::StatusCode::kCloseSession);
    // The acknowledgement goes out on the session before it ends.
    ec->Close();
    if (!close) {
        ChipLogError(SecureChannel, "Status report opening an exchange dropped (general code %u, protocol code 0x%04x)",
                     static_cast<unsigned>(report.general_code), static_cast<unsigned>(report.protocol_code));
        return CHIP_NO_ERROR;
    }
    const auto* secure = static_cast<const Transport::SecureSession*>(session);
    ChipLogProgress(SecureChannel, "Session %u closed by its peer (%s)", static_cast<unsigned>(secure->GetLocalSessionId()),
                    secure->GetSecureSessionType() == Transport::SecureSessionType::kPASE ? "PASE" : "CASE");
    // mClosed counts the sessions peers have closed since Init.
    ++mClosed;
    // The delegate hears of the close before the session is expired, while the reference it gets
    // is still live.
    if (mDelegate != nullptr) mDelegate->OnSessionClosedByPeer(*secure);
    mManager->ExpireSession(session);
    return CHIP_NO_ERROR;
}

}  // namespace SecureChannel
}  // namespace chip
