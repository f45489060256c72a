// Matter error values. A value is 32 bits: the range in bits 24 and up (0 the stack's
// own, 1 the operating system's, 3 the IP stack's), and within the stack's own range the
// part in bits 8 to 10 (0 core, 1 network, 2 device layer, 5 and 6 interaction-model
// statuses) and the code in bits 0 to 7. Zero is success.
#pragma once

#include <stdint.h>

namespace chip {

// Holds one 32-bit error value; the constructors pack a range, a part and a code into it, and the
// accessors unpack them with the same shifts.
class ChipError {
public:
    using StorageType = uint32_t;

    // A range is stored in bits 24 and up, so kOS puts 0x01 in the top byte.
    enum class Range : uint8_t {
        kSDK = 0x0,
        kOS = 0x1,
        kPOSIX = 0x2,
        kLwIP = 0x3,
        kOpenThread = 0x4,
        kPlatform = 0x5,
        kLastRange = kPlatform,
    };

    // A part is stored in bits 8 to 10, and IsPart reads only those three bits, so the values 0 to
    // 7 are all a part can hold.
    enum class SdkPart : uint8_t {
        kCore = 0,
        kInet = 1,
        kDevice = 2,
        kASN1 = 3,
        kBLE = 4,
        kIMGlobalStatus = 5,
        kIMClusterStatus = 6,
        kApplication = 7,
    };

    constexpr ChipError() = default;
    // Takes the value unchanged. CHIP_NO_ERROR uses this with 0.
    constexpr explicit ChipError(StorageType value) : mValue(value) {}
    // Keeps only the low 24 bits of `value` under the range. For example, CHIP_ERROR_OS(2) gives
    // (1 << 24) | 2 = 0x01000002; any bits of `value` above bit 23 are dropped.
    constexpr ChipError(Range range, StorageType value)
        : mValue((static_cast<StorageType>(range) << 24) | (value & 0xFFFFFFu)) {}
    // Leaves the top byte at 0, so the result is always in the kSDK range. For example,
    // CHIP_DEVICE_ERROR(0x01) gives (2 << 8) | 0x01 = 0x201.
    constexpr ChipError(SdkPart part, uint8_t code)
        : mValue((static_cast<StorageType>(part) << 8) | code) {}

    constexpr StorageType AsInteger() const { return mValue; }
    constexpr bool IsSuccess() const { return mValue == 0; }
    // Reads the top 8 bits, so 0x01000002 gives kOS and any stack error gives kSDK.
    constexpr Range GetRange() const { return static_cast<Range>(mValue >> 24); }
    // Both tests are needed because an OS value such as 0x01000200 also has 2 in bits 8 to 10; the
    // range check keeps it from matching kDevice.
    constexpr bool IsPart(SdkPart part) const {
        return GetRange() == Range::kSDK && ((mValue >> 8) & 0x7u) == static_cast<StorageType>(part);
    }
    // Masks the low 8 bits whatever the range, so for OS values this is only part of the code.
    constexpr uint8_t GetSdkCode() const { return static_cast<uint8_t>(mValue & 0xFFu); }

    // The value as text: a known error's name with its value, else the value alone.
    // The text lives in a static buffer; for log lines.
    const char* Format() const;
    // The value as a number for "%lx"-style formats.
    unsigned long AsUnsignedLong() const { return static_cast<unsigned long>(mValue); }

    // Compares the whole value, so equal codes in different parts are not equal.
    // CHIP_ERROR_SENDING_BLOCKED (0x001) differs from CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND (0x201).
    friend constexpr bool operator==(const ChipError& a, const ChipError& b) { return a.mValue == b.mValue; }
    friend constexpr bool operator!=(const ChipError& a, const ChipError& b) { return a.mValue != b.mValue; }

private:
    // Zero means a default-constructed ChipError is success.
    StorageType mValue = 0;
};

// The error's name, or null when it has none.
const char* ErrorName(ChipError error);
// Same as ChipError::Format.
const char* ErrorStr(ChipError error);

}  // namespace chip

using CHIP_ERROR = ::chip::ChipError;

// The code is cast to uint8_t, so only its low 8 bits are kept.
#define CHIP_CORE_ERROR(code) ::chip::ChipError(::chip::ChipError::SdkPart::kCore, static_cast<uint8_t>(code))
#define CHIP_DEVICE_ERROR(code) ::chip::ChipError(::chip::ChipError::SdkPart::kDevice, static_cast<uint8_t>(code))
#define CHIP_ERROR_OS(code) ::chip::ChipError(::chip::ChipError::Range::kOS, static_cast<uint32_t>(code))

// The errors this stack and its platform layer use.
#define CHIP_NO_ERROR ::chip::ChipError(0u)
// Each core code below is distinct, though the list is not in numeric order, so == on these
// constants tells the errors apart.
#define CHIP_ERROR_SENDING_BLOCKED CHIP_CORE_ERROR(0x01)
#define CHIP_ERROR_CONNECTION_ABORTED CHIP_CORE_ERROR(0x02)
#define CHIP_ERROR_INCORRECT_STATE CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_MESSAGE_TOO_LONG CHIP_CORE_ERROR(0x04)
#define CHIP_ERROR_NO_MEMORY CHIP_CORE_ERROR(0x0B)
#define CHIP_ERROR_NO_MESSAGE_HANDLER CHIP_CORE_ERROR(0x0C)
#define CHIP_ERROR_INTEGRITY_CHECK_FAILED CHIP_CORE_ERROR(0x13)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_DUPLICATE_KEY_ID CHIP_CORE_ERROR(0x1A)
#define CHIP_ERROR_WRONG_KEY_TYPE CHIP_CORE_ERROR(0x1B)
#define CHIP_ERROR_UNINITIALIZED CHIP_CORE_ERROR(0x1C)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_CORE_ERROR(0x1E)
#define CHIP_ERROR_INVALID_LIST_LENGTH CHIP_CORE_ERROR(0x1F)
#define CHIP_END_OF_TLV CHIP_CORE_ERROR(0x21)
#define CHIP_ERROR_TLV_UNDERRUN CHIP_CORE_ERROR(0x22)
#define CHIP_ERROR_INVALID_TLV_ELEMENT CHIP_CORE_ERROR(0x23)
#define CHIP_ERROR_INVALID_TLV_TAG CHIP_CORE_ERROR(0x24)
#define CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG CHIP_CORE_ERROR(0x25)
#define CHIP_ERROR_WRONG_TLV_TYPE CHIP_CORE_ERROR(0x26)
#define CHIP_ERROR_TLV_CONTAINER_OPEN CHIP_CORE_ERROR(0x27)
#define CHIP_ERROR_NOT_IMPLEMENTED CHIP_CORE_ERROR(0x2D)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_CORE_ERROR(0x2F)
#define CHIP_ERROR_TIMEOUT CHIP_CORE_ERROR(0x32)
#define CHIP_ERROR_INVALID_MESSAGE_TYPE CHIP_CORE_ERROR(0x3E)
#define CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED CHIP_CORE_ERROR(0x52)
#define CHIP_ERROR_INVALID_FABRIC_INDEX CHIP_CORE_ERROR(0x36)
#define CHIP_ERROR_UNEXPECTED_TLV_ELEMENT CHIP_CORE_ERROR(0x4A)
#define CHIP_ERROR_NOT_FOUND CHIP_CORE_ERROR(0x4B)
#define CHIP_ERROR_CERT_NOT_FOUND CHIP_CORE_ERROR(0x53)
#define CHIP_ERROR_CERT_NOT_TRUSTED CHIP_CORE_ERROR(0x56)
#define CHIP_ERROR_WRONG_CERT_TYPE CHIP_CORE_ERROR(0x54)
#define CHIP_ERROR_INVALID_CASE_PARAMETER CHIP_CORE_ERROR(0x6A)
#define CHIP_ERROR_INVALID_INTEGER_VALUE CHIP_CORE_ERROR(0x8F)
#define CHIP_ERROR_ACCESS_DENIED CHIP_CORE_ERROR(0xC3)
#define CHIP_ERROR_INVALID_PUBLIC_KEY CHIP_CORE_ERROR(0x75)
#define CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED CHIP_CORE_ERROR(0x96)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_CORE_ERROR(0x6C)
#define CHIP_ERROR_FABRIC_EXISTS CHIP_CORE_ERROR(0x7D)
#define CHIP_ERROR_NOT_PROVIDED CHIP_CORE_ERROR(0x86)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_CORE_ERROR(0x9F)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_CORE_ERROR(0xA0)
#define CHIP_ERROR_INTERNAL CHIP_CORE_ERROR(0xAC)
#define CHIP_ERROR_WRITE_FAILED CHIP_CORE_ERROR(0xAF)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_CORE_ERROR(0xBF)
// This is in the device part, so it does not collide with core code 0x01.
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_DEVICE_ERROR(0x01)

// Control-flow helpers in the stack's usual style.
#define ReturnErrorOnFailure(expr)                        \
    do {                                                  \
        const ::chip::ChipError chip_err_ = (expr);       \
        if (!chip_err_.IsSuccess()) return chip_err_;     \
    } while (false)
// The do/while(false) wrapper makes each macro a single statement that works inside an unbraced
// if/else.
#define VerifyOrReturnError(cond, err) \
    do {                               \
        if (!(cond)) return (err);     \
    } while (false)
#define VerifyOrReturnValue(cond, value) \
    do {                                 \
        if (!(cond)) return (value);     \
    } while (false)
#define VerifyOrReturn(cond) \
    do {                     \
        if (!(cond)) return; \
    } while (false)
// The expression is evaluated once. The enclosing function must have an `exit:` label, and the
// failing value is not stored anywhere, so callers usually pass an assignment such as `err =
// Foo()`.
#define SuccessOrExit(err_expr)                \
    do {                                       \
        if (!(err_expr).IsSuccess()) goto exit; \
    } while (false)
// `action` runs before the jump, which is where callers set the error that the `exit:` code
// returns.
#define VerifyOrExit(cond, action) \
    do {                           \
        if (!(cond)) {             \
            action;                \
            goto exit;             \
        }                          \
    } while (false)
#define ExitNow(action) \
    do {                \
        action;         \
        goto exit;      \
    } while (false)

namespace chip {
// The stack's fatal stop: logs the reason and aborts (the platform's abort stops the
// system).
[[noreturn]] void Die(const char* file, unsigned line, const char* condition);
}  // namespace chip

// `#cond` passes the failed condition as text, along with the file and line, to Die, which does
// not return.
#define VerifyOrDie(cond)                                                   \
    do {                                                                    \
        if (!(cond)) ::chip::Die(__FILE__, __LINE__, #cond);                \
    } while (false)
// The expression is evaluated once, and any failure stops the system through VerifyOrDie.
#define SuccessOrDie(err_expr) VerifyOrDie((err_expr).IsSuccess())
