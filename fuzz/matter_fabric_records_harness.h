// The stand-in's fabric table and operational keystore started on stored records as a
// damaged or older flash image may hold them: the input is a list of objects (a key among
// the fabric index list, fabric records, records of pending updates and operational keys,
// and its bytes) put in the storage, then the fabric table loads with the operational
// keystore (records of the earlier layout are rewritten, a loaded fabric's pending update
// is completed or dropped) and loads again, and every fabric's key signs. Nothing may stop
// the system or read past a buffer; what a fabric holds stays within its bounds; no
// loaded fabric keeps a pending update; the second load finds exactly the fabrics of the
// first, unchanged (a rewritten record reads back as it was).
//
// Runs on the simulated CPU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_fabric_records_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
