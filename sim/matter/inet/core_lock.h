// The IP stack's core lock held for a scope, by the stand-in's code that reaches lwIP from
// threads other than lwIP's own.
#pragma once

// Debian's lwipopts.h declares the core-lock hooks without C linkage of their own.
extern "C" {
#include <lwip/tcpip.h>
}

namespace chip {
namespace Inet {

struct CoreLock {
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

}  // namespace Inet
}  // namespace chip
