// The providers the platform supplies to the stack: setup data for commissioning,
// attestation credentials, the device's identity, and device information (labels,
// locales, calendars). Each is installed with its setter before the server starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/platform/kvs.h"

namespace chip {

namespace app {
namespace Clusters {
namespace FixedLabel {
namespace Structs {
namespace LabelStruct {
// Both fields are non-owning spans. UserLabel aliases this namespace, so fixed and user labels
// share this one type.
struct Type {
    CharSpan label;
    CharSpan value;
};
}  // namespace LabelStruct
}  // namespace Structs
}  // namespace FixedLabel
namespace UserLabel {
namespace Structs {
namespace LabelStruct = FixedLabel::Structs::LabelStruct;
}
}  // namespace UserLabel
namespace TimeFormatLocalization {
// These are the values that SupportedCalendarTypesIterator hands out.
enum class CalendarTypeEnum : uint8_t {
    kBuddhist = 0,
    kChinese = 1,
    kCoptic = 2,
    kEthiopian = 3,
    kGregorian = 4,
    kHebrew = 5,
    kIndian = 6,
    kIslamic = 7,
    kJapanese = 8,
    kKorean = 9,
    kPersian = 10,
    kTaiwanese = 11,
};
}  // namespace TimeFormatLocalization
namespace BasicInformation {
// This enum and ColorEnum are written through the pointers of GetProductFinish and
// GetProductPrimaryColor.
enum class ProductFinishEnum : uint8_t {
    kOther = 0,
    kMatte = 1,
    kSatin = 2,
    kPolished = 3,
    kRugged = 4,
    kFabric = 5,
};
enum class ColorEnum : uint8_t {
    kBlack = 0,
    kNavy = 1,
    kGreen = 2,
    kTeal = 3,
    kMaroon = 4,
    kPurple = 5,
    kOlive = 6,
    kGray = 7,
    kBlue = 8,
    kLime = 9,
    kAqua = 10,
    kRed = 11,
    kFuchsia = 12,
    kYellow = 13,
    kWhite = 14,
    kNickel = 15,
    kChrome = 16,
    kBrass = 17,
    kCopper = 18,
    kSilver = 19,
    kGold = 20,
};
}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app

namespace DeviceLayer {

// Supplies the commissioning secrets: the discriminator, the Spake2p iteration count, salt and
// verifier, and the setup passcode. The discriminator and passcode can also be set.
class CommissionableDataProvider {
public:
    virtual ~CommissionableDataProvider() = default;
    virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) = 0;
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) = 0;
    // The verifier fills the caller's buffer and reports its length separately in outVerifierLen.
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) = 0;
    virtual CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) = 0;
};

class DeviceInstanceInfoProvider {
public:
    virtual ~DeviceInstanceInfoProvider() = default;
    // Each string getter writes into the caller's buffer of bufSize bytes.
    virtual CHIP_ERROR GetVendorName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetVendorId(uint16_t& vendorId) = 0;
    virtual CHIP_ERROR GetProductName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductId(uint16_t& productId) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductURL(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) = 0;
    // These two default to CHIP_ERROR_NOT_IMPLEMENTED. A platform overrides them only when it has
    // a finish or colour to report.
    virtual CHIP_ERROR GetProductFinish(app::Clusters::BasicInformation::ProductFinishEnum*) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetProductPrimaryColor(app::Clusters::BasicInformation::ColorEnum*) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

// Labels, locales and calendars of the device. Each Iterate call hands out an iterator
// of the platform's heap that the caller gives back with Release.
class DeviceInfoProvider {
public:
    using FixedLabelType = app::Clusters::FixedLabel::Structs::LabelStruct::Type;
    using UserLabelType = app::Clusters::UserLabel::Structs::LabelStruct::Type;
    using CalendarType = app::Clusters::TimeFormatLocalization::CalendarTypeEnum;

    // Label names and values are capped at 16 characters each, and an endpoint holds at most 10
    // user labels.
    static constexpr size_t kMaxUserLabelListLength = 10;
    static constexpr size_t kMaxLabelNameLength = 16;
    static constexpr size_t kMaxLabelValueLength = 16;
    static constexpr size_t kMaxActiveLocaleLength = 35;

    // Count gives the total, and Next fills item and returns whether one was left. The constructor
    // is protected, so only platform-derived iterators exist.
    template <class T>
    class Iterator {
    public:
        virtual ~Iterator() = default;
        virtual size_t Count() = 0;
        virtual bool Next(T& item) = 0;
        virtual void Release() = 0;

    protected:
        Iterator() = default;
        // Starts at 0. Derived iterators advance it as Next hands out items.
        size_t mIndex = 0;
    };

    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarType>;

    DeviceInfoProvider() = default;
    virtual ~DeviceInfoProvider() = default;
    DeviceInfoProvider(const DeviceInfoProvider&) = delete;
    DeviceInfoProvider& operator=(const DeviceInfoProvider&) = delete;

    // Stores the pointer without taking ownership; mStorage stays null until this is called.
    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }
    PersistentStorageDelegate* GetStorageDelegate() const { return mStorage; }

    // Replaces the endpoint's user labels (at most kMaxUserLabelListLength).
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, Span<const UserLabelType> labels);
    CHIP_ERROR ClearUserLabelList(EndpointId endpoint);
    CHIP_ERROR AppendUserLabel(EndpointId endpoint, const UserLabelType& label);

    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

protected:
    // The storage hooks model a user-label list as a per-endpoint length plus entries addressed by
    // index.
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;

    PersistentStorageDelegate* mStorage = nullptr;
};

// The installed providers; null until set.
CommissionableDataProvider* GetCommissionableDataProvider();
void SetCommissionableDataProvider(CommissionableDataProvider* provider);
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);
DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer

namespace Credentials {

// Each getter fills the caller's MutableByteSpan with the requested certificate, declaration or
// firmware information.
class DeviceAttestationCredentialsProvider {
public:
    virtual ~DeviceAttestationCredentialsProvider() = default;
    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
    // Signs with the attestation key; the signature is raw r and s, 64 bytes.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                    MutableByteSpan& out_signature_buffer) = 0;
};

// Returns the installed credentials provider, which SetDeviceAttestationCredentialsProvider
// replaces.
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
