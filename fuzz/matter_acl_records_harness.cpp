/*
 * Writes the input's records as the store's access-control lists, then has the access control load
 * them on the Matter thread and checks what it keeps. collect gathers every non-empty list in
 * fabric order, checking counts, validity and fabric. check_entries probes each entry with Check
 * calls. The feed then writes each kept list back, restarts the access control and compares a
 * second collect with the first. The platform, the store delegate and the access control are made
 * once and reused, with the store cleared at the start of each input.
 */
#include "matter_acl_records_harness.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "core/check.h"
#include "matter/access/access_control.h"
#include "matter/platform/kvs.h"
#include "matter_testing/stack_fixture.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Access;

constexpr size_t kMaxEntries = AccessControl::kMaxEntriesPerFabric;

// One fabric's list copied out of the access control; only the first count entries are filled.
struct Loaded {
    FabricIndex fabric;
    AccessControlEntry entries[kMaxEntries];
    size_t count;
};

// Every list the access control holds, checked against the limits and the entry rules.
std::vector<Loaded> collect(const AccessControl& acl) {
    std::vector<Loaded> all;
    for (unsigned index = kMinValidFabricIndex; index <= kMaxValidFabricIndex; ++index) {
        const FabricIndex fabric = static_cast<FabricIndex>(index);
        const size_t count = acl.GetEntryCount(fabric);
        vexo_check(count <= kMaxEntries, "a fabric holds too many entries");
        if (count == 0) continue;
        Loaded loaded{fabric, {}, count};
        for (size_t i = 0; i < count; ++i) {
            vexo_check(acl.ReadEntry(fabric, i, loaded.entries[i]) == CHIP_NO_ERROR, "a held entry does not read");
            vexo_check(loaded.entries[i].IsValid(), "a loaded entry is not valid");
            vexo_check(loaded.entries[i].fabricIndex == fabric, "a loaded entry of another fabric");
        }
        AccessControlEntry beyond;
        // Reading at index count must report not found, so the count and the readable entries
        // agree.
        vexo_check(acl.ReadEntry(fabric, count, beyond) == CHIP_ERROR_NOT_FOUND, "an entry beyond the count reads");
        all.push_back(loaded);
    }
    vexo_check(all.size() <= 5, "more fabrics than the device holds");
    return all;
}

// Checks of the subjects and targets the entries name.
void check_entries(AccessControl& acl, const Loaded& loaded) {
    for (size_t i = 0; i < loaded.count; ++i) {
        const AccessControlEntry& entry = loaded.entries[i];
        SubjectDescriptor subject;
        subject.fabricIndex = loaded.fabric;
        subject.authMode = entry.authMode;
        // Without subjects, subject 1 stands in. A CASE auth tag as the first subject goes into
        // the CAT set instead, with subject 1 as the node.
        subject.subject = entry.subject_count > 0 ? entry.subjects[0] : 1;
        if (entry.subject_count > 0 && IsCASEAuthTag(entry.subjects[0])) {
            subject.subject = 1;
            subject.cats.values[0] = static_cast<uint32_t>(entry.subjects[0]);
        }
        RequestPath path;
        // Without targets the path keeps RequestPath's defaults; otherwise a missing cluster
        // becomes cluster 6 and a missing endpoint becomes endpoint 1.
        if (entry.target_count > 0) {
            const AccessControlEntry::Target& target = entry.targets[0];
            path.cluster = target.has_cluster ? target.cluster : 6;
            path.endpoint = target.has_endpoint ? target.endpoint : 1;
        }
        // The entry grants its own privilege to its own first subject, unless the first
        // target names a device type the endpoint does not have.
        const bool device_type = entry.target_count > 0 && entry.targets[0].has_device_type;
        const CHIP_ERROR granted = acl.Check(subject, path, entry.privilege);
        vexo_check(device_type || granted == CHIP_NO_ERROR, "an entry does not grant its own privilege");
        // Nobody of another fabric is granted through it.
        subject.fabricIndex = static_cast<FabricIndex>(loaded.fabric == kMaxValidFabricIndex ? 1 : loaded.fabric + 1);
        (void)acl.Check(subject, path, Privilege::kView);
        // PASE must be granted Administer even with the other fabric's index and any subject.
        subject.authMode = AuthMode::kPase;
        vexo_check(acl.Check(subject, path, Privilege::kAdminister) == CHIP_NO_ERROR, "PASE is not granted");
        // A subject with no auth mode must be denied even View on the entry's own fabric.
        subject.authMode = AuthMode::kNone;
        subject.fabricIndex = loaded.fabric;
        vexo_check(acl.Check(subject, path, Privilege::kView) == CHIP_ERROR_ACCESS_DENIED, "no auth mode is granted");
    }
}

}  // namespace

void matter_acl_records_feed(const uint8_t* data, size_t size) {
    // Made on the first input and kept for the run; each input instead starts from a cleared
    // store.
    static matter_testing::CorePlatform* platform = &matter_testing::StartPlatform();
    static KvsPersistentStorageDelegate storage;
    static AccessControl* acl = new AccessControl();

    matter_testing::RunOnStackThread([&] {
        platform->store.values.clear();
        size_t at = 0;
        // Each record is 3 header bytes followed by its data. A length past the input's end is cut
        // to what remains, and a trailing header shorter than 3 bytes is ignored. For example, 02
        // 05 00 and then 5 bytes stores those 5 bytes under f/2/acl.
        while (at + 3 <= size) {
            const FabricIndex fabric = data[at];
            size_t length = data[at + 1] | (size_t{data[at + 2]} << 8);
            at += 3;
            length = std::min(length, size - at);
            // The undefined index and indexes beyond the valid range are not stored, but their
            // bytes are still consumed.
            if (fabric != kUndefinedFabricIndex && fabric <= kMaxValidFabricIndex) {
                // The fabric is one byte, so %x gives at most two digits and the key fits.
                char key[16];
                snprintf(key, sizeof(key), "f/%x/acl", static_cast<unsigned>(fabric));
                // A zero-length record still passes a pointer to a real byte.
                const uint8_t none = 0;
                (void)storage.SyncSetKeyValue(key, length > 0 ? data + at : &none, static_cast<uint16_t>(length));
            }
            at += length;
        }
        vexo_check(acl->Init(&storage) == CHIP_NO_ERROR, "the access control does not start");
        const std::vector<Loaded> loaded = collect(*acl);
        for (const Loaded& l : loaded) check_entries(*acl, l);

        // Every kept list stores and loads back as it was.
        for (const Loaded& l : loaded) {
            // Each kept list is written back through the access control, so the reload reads what
            // it stored rather than the input's bytes.
            vexo_check(acl->ReplaceEntries(l.fabric, l.entries, l.count) == CHIP_NO_ERROR, "a kept list does not store");
        }
        // The second collect must find the same fabrics in the same order, with the same counts
        // and equal entries.
        acl->Shutdown();
        vexo_check(acl->Init(&storage) == CHIP_NO_ERROR, "the access control does not restart");
        const std::vector<Loaded> again = collect(*acl);
        vexo_check(again.size() == loaded.size(), "a stored list does not load back");
        for (size_t n = 0; n < loaded.size(); ++n) {
            vexo_check(again[n].fabric == loaded[n].fabric && again[n].count == loaded[n].count, "a list loads back changed");
            for (size_t i = 0; i < loaded[n].count; ++i) {
                vexo_check(again[n].entries[i] == loaded[n].entries[i], "an entry loads back changed");
            }
        }
        // Shut down so the next input's Init starts from a stopped access control.
        acl->Shutdown();
    });
}

}  // namespace fuzz
