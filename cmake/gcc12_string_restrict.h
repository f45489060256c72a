// Included ahead of every C++ source by g++ 12 (cmake/kovalume.cmake). At -O2 and above
// that compiler reports a false -Wrestrict inside the standard library's string code
// when a literal is prepended to a temporary string (GCC bug 105329, mended in later
// releases). The warning is silenced for the standard library's string headers only:
// they are read here, once, with it off, and every other line, ours included, keeps it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>
#pragma GCC diagnostic pop
