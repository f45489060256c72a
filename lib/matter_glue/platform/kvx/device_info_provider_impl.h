// The device-information provider: user labels kept in the Matter key-value store
// (through the storage delegate the server hands over), no fixed labels, three
// supported locales and the Gregorian calendar.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/platform/providers.h"

namespace chip {
namespace DeviceLayer {

class DeviceInfoProviderImpl final : public DeviceInfoProvider {
public:
    static DeviceInfoProviderImpl& GetDefaultInstance();

    // A stored label: an anonymous TLV structure {0: name, 1: value}, at most 42 bytes.
    static constexpr size_t kUserLabelTLVMaxSize = 42;

    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

protected:
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

private:
    class FixedLabelIteratorImpl;
    class UserLabelIteratorImpl;
    class SupportedLocalesIteratorImpl;
    class SupportedCalendarTypesIteratorImpl;
};

}  // namespace DeviceLayer
}  // namespace chip
