// The device-information provider (labels, locales, calendars) the service installs.
#include "providers/kvx_providers.h"

namespace chip {
namespace DeviceLayer {
namespace KVX {

DeviceInfoProvider* GetDeviceInfoProvider() { return DeviceLayer::GetDeviceInfoProvider(); }

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
