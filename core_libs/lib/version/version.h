// The build version record: one constant record that identifies this firmware, filled
// by the build, and its accessors.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40u
#define VERSION_MAJOR 1u
#define VERSION_MINOR 1u

typedef struct {
    uint16_t magic;          // VERSION_MAGIC
    uint8_t major;           // record interface major version
    uint8_t minor;           // record interface minor version
    const char* git_hash;    // abbreviated commit hash, 8 hexadecimal digits
    const char* git_branch;  // branch the build was made from
    const char* build_date;  // year-month-day
    const char* version;     // release name
    uint8_t target;          // hardware target number
    bool build_is_dirty;     // the build had uncommitted changes
    const char* firmware_origin;  // who built it
    const char* git_origin;  // the source repository, without credentials
} Version;

// This build's record.
const Version* version_get(void);

// Each accessor reads the record given, or this build's record for NULL.
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
// Always "0".
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif
