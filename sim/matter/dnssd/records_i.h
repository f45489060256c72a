// What the commissionable and the operational records share: their TXT strings and the
// names of their services.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/dnssd/mdns_message.h"

namespace chip {
namespace Dnssd {

// A TXT record's data being written (RFC 6763: each string a length byte, then the text).
struct TxtData {
    uint8_t bytes[64] = {};
    uint16_t length = 0;

    // Appends one string "key=value"; one that does not fit is left out.
    void Add(const char* text);
    // The session intervals a peer is asked to use: SII and SAI, in milliseconds.
    void AddSessionIntervals(uint32_t idle_ms, uint32_t active_ms);
};

// `<first>.<second>.<service>.<protocol>.local`, the labels given (null ones left out).
Mdns::Name ServiceName(const char* service, const char* protocol, const char* first = nullptr,
                       const char* second = nullptr);

}  // namespace Dnssd
}  // namespace chip
