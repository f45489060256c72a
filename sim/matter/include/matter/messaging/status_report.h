// StatusReport, the secure channel's opcode 0x40: how a protocol step ends or fails. Its
// payload is the general code (16 bits), the protocol as vendor id and protocol id (32
// bits), the protocol's own code (16 bits), then optional protocol data to the end; all
// little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/transport/message_header.h"

namespace chip {
namespace Protocols {

enum class GeneralStatusCode : uint16_t {
    kSuccess = 0,
    kFailure = 1,
    kBadPrecondition = 2,
    kOutOfRange = 3,
    kBadRequest = 4,
    kUnsupported = 5,
    kUnexpected = 6,
    kResourceExhausted = 7,
    kBusy = 8,
    kTimeout = 9,
    kContinue = 10,
    kAborted = 11,
    kInvalidArgument = 12,
    kNotFound = 13,
    kAlreadyExists = 14,
    kPermissionDenied = 15,
    kDataLoss = 16,
};

namespace SecureChannel {
// The secure channel's protocol codes in a StatusReport.
enum class StatusCode : uint16_t {
    kSessionEstablishmentSuccess = 0,
    kNoSharedTrustRoots = 1,
    kInvalidParameter = 2,
    kCloseSession = 3,
    kBusy = 4,
};
}  // namespace SecureChannel

struct StatusReport {
    static constexpr size_t kFixedLength = 8;

    GeneralStatusCode general_code = GeneralStatusCode::kSuccess;
    Id protocol = kSecureChannel;
    uint16_t protocol_code = 0;
    ByteSpan protocol_data;  // points into the decoded payload

    // Reads a payload; shorter than 8 bytes gives CHIP_ERROR_BUFFER_TOO_SMALL.
    CHIP_ERROR Decode(ByteSpan payload);
    // Writes into `out`, whose length becomes what was written.
    CHIP_ERROR Encode(MutableByteSpan& out) const;
    size_t EncodedLength() const { return kFixedLength + protocol_data.size(); }

    // The secure channel's reports.
    static StatusReport SecureChannel(GeneralStatusCode general, SecureChannel::StatusCode code) {
        StatusReport report;
        report.general_code = general;
        report.protocol = kSecureChannel;
        report.protocol_code = static_cast<uint16_t>(code);
        return report;
    }
    bool IsSuccess() const { return general_code == GeneralStatusCode::kSuccess; }
};

}  // namespace Protocols
}  // namespace chip
