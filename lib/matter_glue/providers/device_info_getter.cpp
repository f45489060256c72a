// The device-information provider (labels, locales, calendars) the service installs.
#include "kvx/device_info_provider_impl.h"
#include "providers/kvx_providers.h"

namespace chip {
namespace DeviceLayer {
namespace KVX {

DeviceInfoProvider* GetDeviceInfoProvider() { return &DeviceInfoProviderImpl::GetDefaultInstance(); }

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
