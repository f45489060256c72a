// Records: the registry of named service objects. A service publishes its object
// under a name; any thread opens it by that name and waits until it has been
// published, so services started in any order find each other. A record, once
// created, lives for the life of the system.
//
// None of these calls is for interrupts: they take the registry's mutex, and open
// may block.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Creates the registry. Called once during start-up, before the scheduler runs;
// every other call requires it.
void vexo_record_init(void);

// Publishes `data` (which may be NULL) under `name` and wakes every thread waiting
// to open it. A second create of a record whose data is set stops the system.
void vexo_record_create(const char* name, void* data);

// Counts a holder and returns the object published under `name`, waiting without
// limit until it has been created.
void* vexo_record_open(const char* name);

// Counts a holder off. The name must have been created or opened before.
void vexo_record_close(const char* name);

#ifdef __cplusplus
}
#endif
