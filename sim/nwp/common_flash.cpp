// The network processor's common flash: the 20 KB key-storage region of the board's
// flash image, read, written (the AND rule: a write never sets a bit) and erased by
// whole 4 KB sectors. A range that leaves the region, or an erase that does not cover
// whole sectors, is refused with SL_STATUS_INVALID_PARAMETER and changes nothing.
#include "flash/flash.h"
#include "nwp/nwp.h"
#include "sl_status.h"

namespace sim::nwp {
namespace {

bool in_region(uint32_t address, uint32_t length) {
    return address <= flash::kCommonSize && length <= flash::kCommonSize - address;
}

}  // namespace

uint32_t Model::answer_common_flash(const Request& request, Response* response) {
    switch (request.command) {
        case Command::CommonFlashRead:
            if (!in_region(request.address, request.length)) return SL_STATUS_INVALID_PARAMETER;
            response->data.resize(request.length);
            flash::read(flash::Area::Common, request.address, response->data.data(), request.length);
            return SL_STATUS_OK;
        case Command::CommonFlashWrite: {
            const auto length = static_cast<uint32_t>(request.data.size());
            if (!in_region(request.address, length)) return SL_STATUS_INVALID_PARAMETER;
            flash::program(flash::Area::Common, request.address, request.data.data(), length);
            return SL_STATUS_OK;
        }
        case Command::CommonFlashErase:
            if (!in_region(request.address, request.length) || request.address % flash::kPageSize != 0 ||
                request.length % flash::kPageSize != 0) {
                return SL_STATUS_INVALID_PARAMETER;
            }
            for (uint32_t page = 0; page < request.length; page += flash::kPageSize) {
                flash::erase_page(flash::Area::Common, request.address + page);
            }
            return SL_STATUS_OK;
        default:
            return SL_STATUS_NOT_SUPPORTED;
    }
}

}  // namespace sim::nwp
