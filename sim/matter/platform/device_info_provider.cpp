/*
 * Keeps each endpoint's user-label list as indexed entries plus a stored length, using the
 * provider's per-index set, per-index delete and length calls. A replacement writes the new
 * entries first, then deletes any leftover higher indices, and stores the length last. A length
 * that cannot be read is taken as zero.
 */
#include "matter/platform/providers.h"

namespace chip {
namespace DeviceLayer {

CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint, Span<const UserLabelType> labels) {
    VerifyOrReturnError(labels.size() <= kMaxUserLabelListLength, CHIP_ERROR_NO_MEMORY);
    size_t previous = 0;
    if (GetUserLabelLength(endpoint, previous) != CHIP_NO_ERROR) previous = 0;
    for (size_t i = 0; i < labels.size(); ++i) ReturnErrorOnFailure(SetUserLabelAt(endpoint, i, labels[i]));
    // Entries from the new size up to the old length are deleted, so 5 stored entries replaced by
    // 3 deletes indices 3 and 4. A failure part way returns before the length is stored, so the
    // old length stays.
    for (size_t i = labels.size(); i < previous; ++i) ReturnErrorOnFailure(DeleteUserLabelAt(endpoint, i));
    return SetUserLabelLength(endpoint, labels.size());
}

CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
    size_t previous = 0;
    // With no readable length there is nothing to delete, and the clear succeeds.
    if (GetUserLabelLength(endpoint, previous) != CHIP_NO_ERROR) return CHIP_NO_ERROR;
    for (size_t i = 0; i < previous; ++i) ReturnErrorOnFailure(DeleteUserLabelAt(endpoint, i));
    return SetUserLabelLength(endpoint, 0);
}

CHIP_ERROR DeviceInfoProvider::AppendUserLabel(EndpointId endpoint, const UserLabelType& label) {
    size_t length = 0;
    if (GetUserLabelLength(endpoint, length) != CHIP_NO_ERROR) length = 0;
    // The list is full at kMaxUserLabelListLength entries; otherwise the new label goes at index
    // length and the length grows by one.
    VerifyOrReturnError(length < kMaxUserLabelListLength, CHIP_ERROR_NO_MEMORY);
    ReturnErrorOnFailure(SetUserLabelAt(endpoint, length, label));
    return SetUserLabelLength(endpoint, length + 1);
}

}  // namespace DeviceLayer
}  // namespace chip
