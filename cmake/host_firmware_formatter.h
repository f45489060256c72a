// Included first by every firmware source in the host build, ahead of any declaration
// of the two functions (a declaration before it keeps the C library's name). On the
// chip the firmware defines snprintf and vsnprintf itself (core_libs/lib/print), so the
// link gives every caller those. On the host the firmware's definitions carry names of
// their own (core/libc_names.h) beside the C library's: this gives the firmware's calls
// those names, while the simulation, the tests and the test framework keep the C
// library's.
#pragma once

#pragma redefine_extname snprintf __firmware_snprintf
#pragma redefine_extname vsnprintf __firmware_vsnprintf
