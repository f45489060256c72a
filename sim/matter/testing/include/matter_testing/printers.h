// How test failures show the stack's values.
#pragma once

#include <ostream>

#include "matter/core/error.h"

namespace chip {
inline void PrintTo(const ChipError& error, std::ostream* out) { *out << error.Format(); }
}  // namespace chip
