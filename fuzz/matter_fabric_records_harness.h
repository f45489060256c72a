// The stand-in's fabric table and operational keystore started on stored records as a
// damaged or older flash image may hold them: the input is a list of objects (a key among
// the fabric index list, fabric records and operational keys, and its bytes) put in the
// storage, then the fabric table loads (records of the earlier layout are rewritten) and
// loads again, and every fabric's key signs. Nothing may stop the system or read past a
// buffer; what a fabric holds stays within its bounds; the second load finds exactly the
// fabrics of the first, unchanged (a rewritten record reads back as it was).
//
// Runs on the simulated CPU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_fabric_records_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
