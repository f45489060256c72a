// The device-information provider: user labels in the key-value store, fixed lists of
// locales and calendars, no fixed labels.
#include "kvx/device_info_provider_impl.h"

#include <stdio.h>
#include <string.h>

#include "core/wipe.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/core/tlv.h"

namespace chip {
namespace DeviceLayer {

namespace {

// The stored label layout is {0: name, 1: value}. Decode and SetUserLabelAt both use these tags,
// so they must stay in step.
constexpr TLV::Tag kLabelNameTag = TLV::ContextTag(0);
constexpr TLV::Tag kLabelValueTag = TLV::ContextTag(1);
// The +1 leaves room for the terminator that snprintf always writes.
constexpr size_t kKeyNameSize = PersistentStorageDelegate::kKeyLengthMax + 1;
constexpr size_t kLabelBufferSize = DeviceInfoProvider::kMaxLabelNameLength + 1;
// Names and values share one buffer size, so one copy_label serves both; this assert fails the
// build if the two limits ever differ.
static_assert(DeviceInfoProvider::kMaxLabelValueLength + 1 == kLabelBufferSize);

// Next yields the locales in this order, and Count is taken from the array's size, so a new entry
// changes both.
const char* const kSupportedLocales[] = {"en-US", "zh-CN", "ru-RU"};

// A storage key name in a buffer that is wiped when it goes.
class KeyName {
public:
    // This is the key of the label count. For example, endpoint 1 gives "g/userlbl/1", which the
    // test reads back as 4 bytes.
    KeyName(EndpointId endpoint) { snprintf(mName, sizeof(mName), "g/userlbl/%x", static_cast<unsigned>(endpoint)); }
    KeyName(EndpointId endpoint, size_t index) {
        // This is the key of one label. Both numbers are hex, so endpoint 1 at index 1 gives
        // "g/userlbl/1/1" and index 10 would give ".../a".
        snprintf(mName, sizeof(mName), "g/userlbl/%x/%lx", static_cast<unsigned>(endpoint),
                 static_cast<unsigned long>(index));
    }
    // The key text is wiped when the object goes out of scope, so no copy of it stays on the
    // stack.
    ~KeyName() { vexo_wipe(mName, sizeof(mName)); }
    const char* get() const { return mName; }

private:
    char mName[kKeyNameSize] = {};
};

// Copies a string into a label buffer: at most 16 characters, terminated.
void copy_label(char (&buffer)[kLabelBufferSize], CharSpan text) {
    // The copy is clamped to the buffer less its terminator. A stored 20-character name
    // "abcdefghijklmnopqrst" reads back as "abcdefghijklmnop". The cut happens here, on reading;
    // names are stored in full.
    const size_t length = text.size() < kLabelBufferSize - 1 ? text.size() : kLabelBufferSize - 1;
    // An empty span never reaches memcpy, and the result is still a terminated empty string.
    if (length > 0) memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

class DeviceInfoProviderImpl::FixedLabelIteratorImpl final : public FixedLabelIterator {
public:
    // The endpoint is ignored: no endpoint has fixed labels, so Count is 0 and Next is false at
    // once.
    explicit FixedLabelIteratorImpl(EndpointId endpoint) { (void)endpoint; }
    size_t Count() override { return 0; }
    bool Next(FixedLabelType& output) override {
        (void)output;
        return false;
    }
    // Each Iterate* call allocates its iterator with Platform::New, and Release deletes it. The
    // caller must not touch the iterator after Release.
    void Release() override { Platform::Delete(this); }
};

class DeviceInfoProviderImpl::UserLabelIteratorImpl final : public UserLabelIterator {
public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint) : mProvider(provider), mEndpoint(endpoint) {
        size_t total = 0;
        // The count is read once, at construction. A missing count key or a missing storage
        // delegate gives 0, so such an endpoint yields nothing. In the tests, endpoint 0 reads
        // back empty this way.
        mTotal = mProvider.GetUserLabelLength(mEndpoint, total) == CHIP_NO_ERROR ? total : 0;
    }
    size_t Count() override { return mTotal; }
    bool Next(UserLabelType& output) override {
        VerifyOrReturnValue(mIndex < mTotal, false);
        PersistentStorageDelegate* storage = mProvider.GetStorageDelegate();
        VerifyOrReturnValue(storage != nullptr, false);
        // size goes in as the capacity of the buffer and comes back as the number of bytes read.
        // Decode then parses only those bytes.
        uint8_t encoded[kUserLabelTLVMaxSize];
        uint16_t size = sizeof(encoded);
        {
            const KeyName key(mEndpoint, mIndex);
            // A missing entry ends the iteration with false, without skipping ahead. If index 0 is
            // deleted, no label is returned, even though the count still says 3.
            VerifyOrReturnValue(storage->SyncGetKeyValue(key.get(), encoded, size) == CHIP_NO_ERROR, false);
        }
        // A damaged entry also ends the iteration, so labels after it are never reached.
        VerifyOrReturnValue(Decode(encoded, size) == CHIP_NO_ERROR, false);
        // The spans point into this iterator's own buffers. They stay valid only until the next
        // Next or Release.
        output.label = CharSpan(mUserLabelNameBuf, strlen(mUserLabelNameBuf));
        output.value = CharSpan(mUserLabelValueBuf, strlen(mUserLabelValueBuf));
        // The index moves forward only after a label has been fully read.
        mIndex++;
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    // An anonymous structure holding exactly the name (tag 0), then the value (tag 1).
    CHIP_ERROR Decode(const uint8_t* encoded, size_t size) {
        TLV::TLVReader reader;
        reader.Init(encoded, size);
        // The order is strict: an anonymous structure, then tag 0, then tag 1, and nothing after
        // them. An entry with tags swapped, an element too many or truncated bytes fails at one of
        // these checks.
        ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
        TLV::TLVType outer;
        ReturnErrorOnFailure(reader.EnterContainer(outer));
        CharSpan name;
        CharSpan value;
        ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, kLabelNameTag));
        ReturnErrorOnFailure(reader.Get(name));
        ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, kLabelValueTag));
        ReturnErrorOnFailure(reader.Get(value));
        ReturnErrorOnFailure(reader.VerifyEndOfContainer());
        ReturnErrorOnFailure(reader.ExitContainer(outer));
        // The buffers are written only after every check has passed, so a failed Decode leaves the
        // previous label in them.
        copy_label(mUserLabelNameBuf, name);
        copy_label(mUserLabelValueBuf, value);
        return CHIP_NO_ERROR;
    }

    DeviceInfoProviderImpl& mProvider;
    EndpointId mEndpoint = 0;
    size_t mTotal = 0;
    char mUserLabelNameBuf[kLabelBufferSize] = {};
    char mUserLabelValueBuf[kLabelBufferSize] = {};
};

class DeviceInfoProviderImpl::SupportedLocalesIteratorImpl final : public SupportedLocalesIterator {
public:
    // The count is the number of locales in kSupportedLocales, which is 3.
    size_t Count() override { return sizeof(kSupportedLocales) / sizeof(kSupportedLocales[0]); }
    bool Next(CharSpan& output) override {
        VerifyOrReturnValue(mIndex < Count(), false);
        const char* locale = kSupportedLocales[mIndex++];
        const size_t length = strlen(locale);
        // The locale is copied into the iterator's buffer. The next call overwrites it, so the
        // returned span lasts only until then.
        memcpy(mActiveLocaleBuf, locale, length);
        mActiveLocaleBuf[length] = '\0';
        output = CharSpan(mActiveLocaleBuf, length);
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    char mActiveLocaleBuf[kMaxActiveLocaleLength + 1] = {};
};

class DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl final : public SupportedCalendarTypesIterator {
public:
    // There is one calendar: Next gives kGregorian once, then returns false.
    size_t Count() override { return 1; }
    bool Next(CalendarType& output) override {
        VerifyOrReturnValue(mIndex == 0, false);
        output = CalendarType::kGregorian;
        mIndex++;
        return true;
    }
    void Release() override { Platform::Delete(this); }
};

// There is one provider per process, created on the first call. The storage delegate set on it is
// shared by every caller.
DeviceInfoProviderImpl& DeviceInfoProviderImpl::GetDefaultInstance() {
    static DeviceInfoProviderImpl instance;
    return instance;
}

DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId endpoint) {
    return Platform::New<FixedLabelIteratorImpl>(endpoint);
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
    return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return Platform::New<SupportedLocalesIteratorImpl>();
}

DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return Platform::New<SupportedCalendarTypesIteratorImpl>();
}

// The count is stored as a 4-byte uint32_t under the endpoint's key; GetUserLabelLength reads it
// back in the same form.
CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const uint32_t count = static_cast<uint32_t>(val);
    const KeyName key(endpoint);
    return mStorage->SyncSetKeyValue(key.get(), &count, sizeof(count));
}

// A missing key returns the storage error, and val is left untouched.
CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint32_t count = 0;
    uint16_t size = sizeof(count);
    const KeyName key(endpoint);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key.get(), &count, size));
    val = count;
    return CHIP_NO_ERROR;
}

// The label is encoded into a buffer of kUserLabelTLVMaxSize bytes, and nothing is stored if the
// writer runs out. With the name "floor" and the value "1", the encoding is 14 bytes. A
// 20-character name with a 16-character value does not fit, and the call fails with
// CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint8_t encoded[kUserLabelTLVMaxSize];
    TLV::TLVWriter writer;
    writer.Init(encoded);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.PutString(kLabelNameTag, userLabel.label));
    ReturnErrorOnFailure(writer.PutString(kLabelValueTag, userLabel.value));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // Finalize must come before GetLengthWritten, so that the reported length covers the whole
    // encoding.
    ReturnErrorOnFailure(writer.Finalize());
    const KeyName key(endpoint, index);
    return mStorage->SyncSetKeyValue(key.get(), encoded, static_cast<uint16_t>(writer.GetLengthWritten()));
}

CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const KeyName key(endpoint, index);
    // Only the label's entry is removed. The count key is left as it is.
    return mStorage->SyncDeleteKeyValue(key.get());
}

}  // namespace DeviceLayer
}  // namespace chip
