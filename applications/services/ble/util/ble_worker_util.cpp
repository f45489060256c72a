// The text form of a value for the worker's log.
#include "ble/util/ble_util_i.h"
#include "core/check.h"
#include "core/log.h"

extern "C" {

// Appends to output without clearing it: each of the three listed bytes becomes two visible
// characters and every other byte is copied unchanged, e.g. the bytes o, k, carriage return, line
// feed append the six characters ok\r\n. data may be null only when send_size is 0.
void ble_worker_util_format_payload(VexoString* output, const uint8_t* data, size_t send_size) {
    vexo_check(output != nullptr);
    vexo_check(data != nullptr || send_size == 0);
    for (size_t i = 0; i < send_size; ++i) {
        switch (data[i]) {
            case '\n':
                vexo_string_cat_str(output, "\\n");
                break;
            case '\r':
                vexo_string_cat_str(output, "\\r");
                break;
            case '\0':
                vexo_string_cat_str(output, "\\0");
                break;
            default:
                vexo_string_push_back(output, static_cast<char>(data[i]));
                break;
        }
    }
}

void ble_worker_util_log_payload(uint16_t handle, uint8_t chunk_num, const uint8_t* data, size_t data_size) {
    VexoString* text = vexo_string_alloc();
    ble_worker_util_format_payload(text, data, data_size);
    // S[] shows the raw byte count, not the escaped length: handle 0x2A, chunk 1 and the 3 bytes
    // "hi" plus a line feed log H[002A] C[1] S[3]: hi\n.
    vexo_log_print_format(VexoLogLevelInfo, BLE_UTIL_TAG, "H[%04X] C[%d] S[%d]: %s", static_cast<unsigned>(handle),
                          static_cast<int>(chunk_num), static_cast<int>(data_size), vexo_string_get_cstr(text));
    vexo_string_free(text);
}

}  // extern "C"
