// The fabric table, kept through the storage delegate:
//   "g/fidx"      structure { 0: next index (u8), 1: array of the fabrics' indices (u8) }
//   "f/<i>/m"     structure { 255: format version (u8, 1), 0: fabric id (u64), 1: node id (u64),
//                             2: vendor id (u16), 3: label (string), 4: NOC, 5: root,
//                             6: ICAC (absent when none), 7: IPK epoch key (16 bytes) }
// in that order;
//   "f/<i>/mu"    the same record as UpdateNOC made it, while the update is pending.
// Records written before the version was kept start with tag 0 and end after the root:
// they load as they are, their root's public key and compressed fabric id derived from
// their certificates, without an IPK (none was kept), and are written again in the
// current form.
//
// The index list is a new fabric's commit: its key and record are stored before it
// (what is left of a fabric whose commit or removal was cut short goes at the next start,
// see the server's fabric marks). An update is committed by its operational key, then
// its record; a start that finds the pending record of a fabric keeps the update when
// the fabric's stored key is the one of the pending NOC (the record is then written from
// it), and drops it otherwise (the stored record is still the one from before).
#include <stdio.h>
#include <string.h>

#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"

namespace chip {

namespace {

constexpr char kIndexListKey[] = "g/fidx";
// Sized for the fixed fields plus three certificates of the maximum length; both Load and Store
// use one heap buffer of this size.
constexpr size_t kRecordMax = 128 + 3 * FabricInfo::kMaxCertificateLength;
// Context tags inside a certificate: the subject list, and the node id and fabric id within it, as
// ExtractNodeIdFabricIdFromOpCert reads them.
constexpr uint8_t kSubjectTag = 6;
constexpr uint8_t kNodeIdTag = 17;
constexpr uint8_t kFabricIdTag = 21;

// The record's tags.
constexpr uint8_t kVersionTag = 255;
constexpr uint8_t kRecordVersion = 1;
constexpr uint8_t kFabricIdRecordTag = 0;
constexpr uint8_t kNodeIdRecordTag = 1;
constexpr uint8_t kVendorIdRecordTag = 2;
constexpr uint8_t kLabelRecordTag = 3;
constexpr uint8_t kNocRecordTag = 4;
constexpr uint8_t kRootRecordTag = 5;
constexpr uint8_t kIcacRecordTag = 6;
constexpr uint8_t kIpkRecordTag = 7;

constexpr char kGroupKeyInfo[] = "GroupKey v1.0";

// The operational group key of an epoch key: HKDF-SHA256 with the compressed fabric id
// (8 bytes, big-endian) as salt.
CHIP_ERROR derive_operational_ipk(const uint8_t* epoch_key, uint64_t compressed_fabric_id,
                                  uint8_t (&out)[FabricInfo::kIpkLength]) {
    uint8_t salt[8];
    // Most significant byte first: a compressed fabric id of 0x0102030405060708 gives the salt 01
    // 02 03 04 05 06 07 08.
    for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(compressed_fabric_id >> (56 - 8 * i));
    Crypto::HKDF_sha hkdf;
    // The epoch key is the input key material; the info string goes in without its terminating
    // NUL.
    return hkdf.HKDF_SHA256(epoch_key, FabricInfo::kIpkLength, salt, sizeof salt,
                            reinterpret_cast<const uint8_t*>(kGroupKeyInfo), sizeof kGroupKeyInfo - 1, out, sizeof out);
}

void copy_cert(ByteSpan from, uint8_t* to, uint16_t& length) {
    if (!from.empty()) memcpy(to, from.data(), from.size());
    // The length is cut to 16 bits, so callers check the size against kMaxCertificateLength before
    // copying.
    length = static_cast<uint16_t>(from.size());
}

// Tells every delegate, in the order they were added; a delegate may remove itself.
template <class Delegate, class Call>
void notify(Delegate* first, Call call) {
    for (Delegate* d = first; d;) {
        Delegate* next = d->next;
        call(*d);
        d = next;
    }
}

using RecordKey = char[PersistentStorageDelegate::kKeyLengthMax + 1];

// The fabric's record, or (`pending_update`) the one of its pending update.
void record_key(RecordKey& key, FabricIndex index, bool pending_update = false) {
    // The index is written in hex: index 10 gives "f/a/m", and "f/a/mu" for its pending update.
    snprintf(key, sizeof(key), pending_update ? "f/%x/mu" : "f/%x/m", static_cast<unsigned>(index));
}

// What signs with the fabric's stored key is verified with the NOC's public key.
constexpr char kKeyCheckMessage[] = "operational key check";
// Returns true only when a fixed message signed with the keystore's key for the index verifies
// with the NOC's public key; any extraction, signing or verification failure gives false.
bool stored_key_matches(Crypto::OperationalKeystore& keystore, FabricIndex index, ByteSpan noc) {
    Crypto::P256PublicKey noc_key;
    if (Credentials::ExtractPublicKeyFromChipCert(noc, noc_key) != CHIP_NO_ERROR) return false;
    const ByteSpan message(reinterpret_cast<const uint8_t*>(kKeyCheckMessage), sizeof kKeyCheckMessage - 1);
    Crypto::P256ECDSASignature signature;
    if (keystore.SignWithOpKeypair(index, message, signature) != CHIP_NO_ERROR) return false;
    return noc_key.ECDSA_validate_msg_signature(message.data(), message.size(), signature) == CHIP_NO_ERROR;
}

}  // namespace

// Walks the NOC's top-level elements to its first subject list and reads the node id and fabric id
// from it; a later duplicate tag overwrites the earlier value, and a missing subject or missing id
// gives CHIP_ERROR_NOT_FOUND.
CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan noc, NodeId* node_id, FabricId* fabric_id) {
    TLV::TLVReader reader;
    reader.Init(noc);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() != TLV::ContextTag(kSubjectTag)) continue;
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
        TLV::TLVType subject;
        ReturnErrorOnFailure(reader.EnterContainer(subject));
        bool have_node = false, have_fabric = false;
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            if (reader.GetTag() == TLV::ContextTag(kNodeIdTag)) {
                ReturnErrorOnFailure(reader.Get(*node_id));
                have_node = true;
            } else if (reader.GetTag() == TLV::ContextTag(kFabricIdTag)) {
                ReturnErrorOnFailure(reader.Get(*fabric_id));
                have_fabric = true;
            }
        }
        VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
        VerifyOrReturnError(have_node && have_fabric, CHIP_ERROR_NOT_FOUND);
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage, Crypto::OperationalKeystore* keystore) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    mKeystore = keystore;
    for (FabricInfo& fabric : mFabrics) fabric = FabricInfo();
    // Clears any pending add or update and the pending root before the stored fabrics are read.
    RevertPendingFabricData();
    mNextIndex = kMinValidFabricIndex;

    uint8_t buffer[64];
    uint16_t size = sizeof(buffer);
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(kIndexListKey, buffer, size);
    // No index list means nothing has ever been committed: the table starts empty and Init
    // succeeds.
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
    ReturnErrorOnFailure(err);
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer, list;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.Get(mNextIndex));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    size_t slot = 0;
    CHIP_ERROR next;
    // At most kMaxFabrics indices are read; any further entries in the list are ignored.
    while ((next = reader.Next()) == CHIP_NO_ERROR && slot < kMaxFabrics) {
        FabricIndex index;
        ReturnErrorOnFailure(reader.Get(index));
        bool old_format = false;
        const CHIP_ERROR loaded = Load(index, mFabrics[slot], old_format);
        // A fabric that fails to load is skipped and its slot is reused by the next index, since
        // slot only advances on success.
        if (loaded != CHIP_NO_ERROR) {
            ChipLogError(FabricProvisioning, "Fabric %u not loaded: %s", static_cast<unsigned>(index), loaded.Format());
            mFabrics[slot] = FabricInfo();
            continue;
        }
        if (old_format) {
            // Written again in the current form; the one in storage still loads if not.
            const CHIP_ERROR upgraded = Store(mFabrics[slot]);
            if (upgraded != CHIP_NO_ERROR) {
                ChipLogError(FabricProvisioning, "Fabric %u not rewritten: %s", static_cast<unsigned>(index),
                             upgraded.Format());
            }
        }
        // Runs after the rewrite, so a pending update that is kept replaces a record already in
        // the current form.
        FinishStoredUpdate(mFabrics[slot]);
        ++slot;
    }
    return CHIP_NO_ERROR;
}

// Settles an update cut short by a restart: its record is kept only if it loads in the current
// form, has the same fabric id and its NOC's key is the one the keystore now holds for the index.
void FabricTable::FinishStoredUpdate(FabricInfo& fabric) {
    const FabricIndex index = fabric.mFabricIndex;
    RecordKey key;
    record_key(key, index, true);
    if (!mStorage->SyncDoesKeyExist(key)) return;
    FabricInfo updated;
    bool old_format = false;
    const bool keep = Load(index, updated, old_format, true) == CHIP_NO_ERROR && !old_format &&
                      updated.mFabricId == fabric.mFabricId && mKeystore != nullptr &&
                      stored_key_matches(*mKeystore, index, updated.GetNOC());
    if (keep) {
        fabric = updated;
        const CHIP_ERROR stored = Store(fabric);
        if (stored != CHIP_NO_ERROR) {
            // The pending record stays for the next start; the key is the update's.
            ChipLogError(FabricProvisioning, "Fabric %u: update not stored: %s", static_cast<unsigned>(index), stored.Format());
            // Returning here leaves the "mu" record, so the next start tries the same completion
            // again.
            return;
        }
        ChipLogProgress(FabricProvisioning, "Fabric %u: the update cut short is completed", static_cast<unsigned>(index));
    } else {
        ChipLogProgress(FabricProvisioning, "Fabric %u: the update cut short is dropped", static_cast<unsigned>(index));
    }
    // Reached both when the update was completed and when it was dropped.
    DeleteRecord(index, true);
}

// An absent record is not an error; any other delete failure is only logged.
void FabricTable::DeleteRecord(FabricIndex index, bool pending_update) {
    RecordKey key;
    record_key(key, index, pending_update);
    const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key);
    if (err != CHIP_NO_ERROR && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        ChipLogError(FabricProvisioning, "Fabric %u: record %s not removed: %s", static_cast<unsigned>(index), key,
                     err.Format());
    }
}

void FabricTable::DropStoredFabric(FabricIndex index) {
    // Acts only for an index that is not in the table, and does nothing before Init or after
    // Shutdown.
    if (mStorage == nullptr || FindFabricWithIndex(index) != nullptr) return;
    DeleteRecord(index, false);
    DeleteRecord(index, true);
}

// Clears memory only; stored records and the index list stay for the next Init.
void FabricTable::Shutdown() {
    for (FabricInfo& fabric : mFabrics) fabric = FabricInfo();
    RevertPendingFabricData();
    mDelegates = nullptr;
    mStorage = nullptr;
}

// Order matters: the root key feeds the compressed fabric id, which is the salt of the IPK
// derivation.
CHIP_ERROR FabricTable::DeriveFromCertificates(FabricInfo& fabric) {
    ReturnErrorOnFailure(Credentials::ExtractPublicKeyFromChipCert(fabric.GetRootCert(), fabric.mRootPublicKey));
    ReturnErrorOnFailure(
        Credentials::GenerateCompressedFabricId(fabric.mRootPublicKey, fabric.mFabricId, fabric.mCompressedFabricId));
    if (fabric.mHasIpk) {
        ReturnErrorOnFailure(derive_operational_ipk(fabric.mIpkEpochKey, fabric.mCompressedFabricId, fabric.mOperationalIpk));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::Load(FabricIndex index, FabricInfo& fabric, bool& old_format, bool pending_update) {
    RecordKey key;
    record_key(key, index, pending_update);
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(kRecordMax));
    uint16_t size = kRecordMax;
    CHIP_ERROR err = mStorage->SyncGetKeyValue(key, buffer, size);
    fabric = FabricInfo();
    fabric.mFabricIndex = index;
    old_format = false;
    // On a read failure the reader gets no bytes and err keeps the read error, so every parsing
    // step below is skipped.
    if (err != CHIP_NO_ERROR) size = 0;
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType outer;
    CharSpan label;
    ByteSpan noc, root, icac, ipk;
    if (err == CHIP_NO_ERROR) err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if (err == CHIP_NO_ERROR) err = reader.EnterContainer(outer);
    if (err == CHIP_NO_ERROR) err = reader.Next();
    if (err == CHIP_NO_ERROR) {
        // A leading version tag marks the current form; any other first tag is taken as the old
        // form, which must then start with tag 0.
        if (reader.GetTag() == TLV::ContextTag(kVersionTag)) {
            uint8_t version = 0;
            err = reader.Get(version);
            if (err == CHIP_NO_ERROR && version != kRecordVersion) err = CHIP_ERROR_INVALID_ARGUMENT;
            if (err == CHIP_NO_ERROR) err = reader.Next();
        } else {
            old_format = true;
        }
    }
    // Both forms: the fields of tags 0 to 5 in order.
    if (err == CHIP_NO_ERROR && reader.GetTag() != TLV::ContextTag(kFabricIdRecordTag)) err = CHIP_ERROR_INVALID_TLV_TAG;
    if (err == CHIP_NO_ERROR) err = reader.Get(fabric.mFabricId);
    if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(kNodeIdRecordTag));
    if (err == CHIP_NO_ERROR) err = reader.Get(fabric.mNodeId);
    if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(kVendorIdRecordTag));
    if (err == CHIP_NO_ERROR) err = reader.Get(fabric.mVendorId);
    if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(kLabelRecordTag));
    if (err == CHIP_NO_ERROR) err = reader.Get(label);
    if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(kNocRecordTag));
    if (err == CHIP_NO_ERROR) err = reader.Get(noc);
    if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(kRootRecordTag));
    if (err == CHIP_NO_ERROR) err = reader.Get(root);
    // The current form's optional fields, in order.
    while (err == CHIP_NO_ERROR && !old_format) {
        err = reader.Next();
        if (err == CHIP_END_OF_TLV) {
            err = CHIP_NO_ERROR;
            break;
        }
        if (err != CHIP_NO_ERROR) break;
        // ICAC is accepted only once and only before the IPK, the IPK only once and only with
        // exactly kIpkLength bytes; for example an ICAC after the IPK gives
        // CHIP_ERROR_UNEXPECTED_TLV_ELEMENT.
        if (reader.GetTag() == TLV::ContextTag(kIcacRecordTag) && icac.empty() && ipk.empty()) {
            err = reader.Get(icac);
        } else if (reader.GetTag() == TLV::ContextTag(kIpkRecordTag) && ipk.empty()) {
            err = reader.Get(ipk);
            if (err == CHIP_NO_ERROR && ipk.size() != FabricInfo::kIpkLength) err = CHIP_ERROR_INVALID_ARGUMENT;
        } else {
            err = CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
        }
    }
    if (err == CHIP_NO_ERROR &&
        (label.size() > FabricInfo::kFabricLabelMaxLengthInBytes || noc.size() > FabricInfo::kMaxCertificateLength ||
         root.size() > FabricInfo::kMaxCertificateLength || icac.size() > FabricInfo::kMaxCertificateLength)) {
        err = CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (err == CHIP_NO_ERROR) {
        if (!label.empty()) memcpy(fabric.mFabricLabel, label.data(), label.size());
        // The label is stored with a terminating NUL, so the label buffer holds
        // kFabricLabelMaxLengthInBytes plus one bytes.
        fabric.mFabricLabel[label.size()] = '\0';
        copy_cert(noc, fabric.mNoc, fabric.mNocLength);
        copy_cert(root, fabric.mRoot, fabric.mRootLength);
        copy_cert(icac, fabric.mIcac, fabric.mIcacLength);
        if (!ipk.empty()) {
            memcpy(fabric.mIpkEpochKey, ipk.data(), sizeof(fabric.mIpkEpochKey));
            fabric.mHasIpk = true;
        }
        const CHIP_ERROR derived = DeriveFromCertificates(fabric);
        if (derived != CHIP_NO_ERROR) {
            // The fabric stays (its identity and certificates as stored); what its root
            // would give is missing: no root key, no compressed fabric id, no IPK.
            ChipLogError(FabricProvisioning, "Fabric %u: nothing derived from its root: %s", static_cast<unsigned>(index),
                         derived.Format());
            fabric.mRootPublicKey = Crypto::P256PublicKey();
            fabric.mCompressedFabricId = 0;
            fabric.mHasIpk = false;
            Crypto::ClearSecretData(fabric.mOperationalIpk);
        }
    }
    Platform::MemoryFree(buffer);
    // On any error the caller gets a blank FabricInfo, its index included, never a partly loaded
    // one.
    if (err != CHIP_NO_ERROR) fabric = FabricInfo();
    return err;
}

CHIP_ERROR FabricTable::Store(const FabricInfo& fabric, bool pending_update) {
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(kRecordMax));
    TLV::TLVWriter writer;
    writer.Init(buffer, kRecordMax);
    TLV::TLVType outer;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    // Fields are written in the exact order Load expects; ICAC and IPK are left out when the
    // fabric has none.
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(kVersionTag), kRecordVersion);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(kFabricIdRecordTag), fabric.mFabricId);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(kNodeIdRecordTag), fabric.mNodeId);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(kVendorIdRecordTag), fabric.mVendorId);
    if (err == CHIP_NO_ERROR) err = writer.PutString(TLV::ContextTag(kLabelRecordTag), fabric.GetFabricLabel());
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(kNocRecordTag), fabric.GetNOC());
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(kRootRecordTag), fabric.GetRootCert());
    if (err == CHIP_NO_ERROR && fabric.mIcacLength != 0) err = writer.Put(TLV::ContextTag(kIcacRecordTag), fabric.GetICAC());
    if (err == CHIP_NO_ERROR && fabric.mHasIpk) err = writer.Put(TLV::ContextTag(kIpkRecordTag), fabric.GetIpkEpochKey());
    if (err == CHIP_NO_ERROR) err = writer.EndContainer(outer);
    if (err == CHIP_NO_ERROR) {
        RecordKey key;
        record_key(key, fabric.mFabricIndex, pending_update);
        err = mStorage->SyncSetKeyValue(key, buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
    }
    // The buffer held the IPK epoch key, so it is wiped before it is freed.
    Crypto::ClearSecretData(buffer, kRecordMax);
    Platform::MemoryFree(buffer);
    return err;
}

// Writes the next index, then the indices of the initialized slots in slot order; a pending fabric
// is not listed until it is committed.
CHIP_ERROR FabricTable::StoreIndexList() {
    uint8_t buffer[64];
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLV::TLVType outer, list;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), mNextIndex));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, list));
    for (const FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized()) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), fabric.mFabricIndex));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    return mStorage->SyncSetKeyValue(kIndexListKey, buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Appends at the tail so notify calls delegates in the order they were added; adding a delegate
// already in the list is a no-op that succeeds.
CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
    VerifyOrReturnError(delegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Delegate** link = &mDelegates;
    for (; *link; link = &(*link)->next) {
        if (*link == delegate) return CHIP_NO_ERROR;
    }
    delegate->next = nullptr;
    *link = delegate;
    return CHIP_NO_ERROR;
}

// The removed delegate's next link is left as it is, so a delegate removing itself during notify
// does not cut off the ones after it.
void FabricTable::RemoveFabricDelegate(Delegate* delegate) {
    for (Delegate** link = &mDelegates; *link; link = &(*link)->next) {
        if (*link == delegate) {
            *link = delegate->next;
            return;
        }
    }
}

uint8_t FabricTable::FabricCount() const {
    uint8_t count = 0;
    for (const FabricInfo& fabric : mFabrics) count = static_cast<uint8_t>(count + (fabric.IsInitialized() ? 1 : 0));
    return count;
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex index) const {
    // The undefined index is refused up front so it never matches a slot.
    if (index == kUndefinedFabricIndex) return nullptr;
    for (const FabricInfo& fabric : mFabrics) {
        if (fabric.mFabricIndex == index) return &fabric;
    }
    return nullptr;
}

const FabricInfo* FabricTable::FindFabric(FabricId fabric_id, NodeId node_id) const {
    for (const FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized() && fabric.mFabricId == fabric_id && fabric.mNodeId == node_id) return &fabric;
    }
    return nullptr;
}

// Returns all kMaxFabrics slots, empty ones included; callers skip those that are not initialized.
const FabricInfo* FabricTable::GetFabrics(size_t& count) const {
    count = kMaxFabrics;
    return mFabrics;
}

// Starts at mNextIndex and wraps from kMaxValidFabricIndex back to kMinValidFabricIndex; after
// kMaxValidFabricIndex candidates that are all in use it gives kUndefinedFabricIndex.
FabricIndex FabricTable::NextFreeIndex() const {
    FabricIndex candidate = mNextIndex;
    for (unsigned tries = 0; tries < kMaxValidFabricIndex; ++tries) {
        if (FindFabricWithIndex(candidate) == nullptr) return candidate;
        candidate = candidate >= kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(candidate + 1);
    }
    return kUndefinedFabricIndex;
}

CHIP_ERROR FabricTable::AddNewPendingTrustedRootCert(ByteSpan root_cert) {
    VerifyOrReturnError(!root_cert.empty() && root_cert.size() <= FabricInfo::kMaxCertificateLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Only one pending root at a time; it has to be added before AddNewPendingFabric, which
    // refuses to run without it.
    VerifyOrReturnError(mPendingRootLength == 0, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(Credentials::ValidateRootCertificate(root_cert));
    memcpy(mPendingRoot, root_cert.data(), root_cert.size());
    mPendingRootLength = static_cast<uint16_t>(root_cert.size());
    return CHIP_NO_ERROR;
}

const FabricInfo* FabricTable::FindFabricWithIndexOrPending(FabricIndex index) const {
    const FabricInfo* committed = FindFabricWithIndex(index);
    if (committed != nullptr) return committed;
    return mPending.IsInitialized() && mPending.mFabricIndex == index ? &mPending : nullptr;
}

CHIP_ERROR FabricTable::AddNewPendingFabric(ByteSpan noc, ByteSpan icac, ByteSpan ipk_epoch_key, VendorId vendor_id,
                                            FabricIndex* out_index, Credentials::OperationalIdentity* identity) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!mPending.IsInitialized() && mPendingRootLength != 0, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(FabricCount() < kMaxFabrics, CHIP_ERROR_NO_MEMORY);
    VerifyOrReturnError(!noc.empty() && noc.size() <= FabricInfo::kMaxCertificateLength &&
                            icac.size() <= FabricInfo::kMaxCertificateLength && ipk_epoch_key.size() == FabricInfo::kIpkLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    Credentials::OperationalIdentity chain;
    ReturnErrorOnFailure(Credentials::ValidateOperationalChain(noc, icac, GetPendingRootCert(), chain));
    // The same fabric id under the same root key counts as a fabric already present, whatever its
    // node id.
    for (const FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized() && fabric.mFabricId == chain.fabric_id &&
            fabric.mRootPublicKey.Matches(chain.root_public_key)) {
            return CHIP_ERROR_FABRIC_EXISTS;
        }
    }
    // The index is only reserved here; mNextIndex advances when the fabric is committed.
    const FabricIndex index = NextFreeIndex();
    VerifyOrReturnError(index != kUndefinedFabricIndex, CHIP_ERROR_NO_MEMORY);
    FabricInfo& pending = mPending;
    pending = FabricInfo();
    pending.mFabricId = chain.fabric_id;
    pending.mNodeId = chain.node_id;
    pending.mVendorId = vendor_id;
    copy_cert(noc, pending.mNoc, pending.mNocLength);
    copy_cert(icac, pending.mIcac, pending.mIcacLength);
    copy_cert(GetPendingRootCert(), pending.mRoot, pending.mRootLength);
    memcpy(pending.mIpkEpochKey, ipk_epoch_key.data(), sizeof(pending.mIpkEpochKey));
    pending.mHasIpk = true;
    const CHIP_ERROR err = DeriveFromCertificates(pending);
    if (err != CHIP_NO_ERROR) {
        pending = FabricInfo();
        return err;
    }
    // The index is set only after derivation succeeds, so on failure mPending stays blank.
    pending.mFabricIndex = index;
    if (out_index) *out_index = index;
    if (identity) *identity = chain;
    notify(mDelegates, [&](Delegate& d) { d.OnPendingFabricChanged(*this, index); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::UpdatePendingFabric(FabricIndex index, ByteSpan noc, ByteSpan icac,
                                            Credentials::OperationalIdentity* identity) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_NOT_FOUND);
    // Only one change at a time: no pending add and no other pending update.
    VerifyOrReturnError(!mPending.IsInitialized() && !HasPendingFabricUpdate(), CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!noc.empty() && noc.size() <= FabricInfo::kMaxCertificateLength &&
                            icac.size() <= FabricInfo::kMaxCertificateLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    Credentials::OperationalIdentity chain;
    ReturnErrorOnFailure(Credentials::ValidateOperationalChain(noc, icac, fabric->GetRootCert(), chain));
    VerifyOrReturnError(chain.fabric_id == fabric->mFabricId, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // The copy keeps the root, label, vendor id and IPK; only the node id and certificates change.
    FabricInfo updated = *fabric;
    updated.mNodeId = chain.node_id;
    copy_cert(noc, updated.mNoc, updated.mNocLength);
    copy_cert(icac, updated.mIcac, updated.mIcacLength);
    // Kept until the update is committed or reverted: a restart in between finds it.
    ReturnErrorOnFailure(Store(updated, true));
    mUpdateBackup = *fabric;
    *fabric = updated;
    if (identity) *identity = chain;
    notify(mDelegates, [&](Delegate& d) { d.OnFabricUpdated(*this, index); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::CommitPendingFabricData() {
    if (HasPendingFabricUpdate()) {
        const FabricIndex index = mUpdateBackup.mFabricIndex;
        const FabricInfo* fabric = FindFabricWithIndex(index);
        VerifyOrReturnError(fabric != nullptr && mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
        // Not stored: the update stays pending, for the fail-safe to revert.
        ReturnErrorOnFailure(Store(*fabric));
        mUpdateBackup = FabricInfo();
        DeleteRecord(index, true);
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(mPending.IsInitialized() && mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* slot = nullptr;
    for (FabricInfo& fabric : mFabrics) {
        if (!fabric.IsInitialized()) {
            slot = &fabric;
            break;
        }
    }
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);
    const FabricIndex index = mPending.mFabricIndex;
    const FabricIndex previous_next = mNextIndex;
    *slot = mPending;
    // The next index moves past the one committed, wrapping from kMaxValidFabricIndex to
    // kMinValidFabricIndex.
    mNextIndex = index >= kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(index + 1);
    CHIP_ERROR err = Store(*slot);
    if (err == CHIP_NO_ERROR) {
        err = StoreIndexList();
        if (err != CHIP_NO_ERROR) {
            // The record alone names no fabric; it goes so a later one of that index starts clean.
            DeleteRecord(index, false);
        }
    }
    // On failure the slot and mNextIndex are restored and the fabric stays pending, so a later
    // commit or revert still applies.
    if (err != CHIP_NO_ERROR) {
        ChipLogError(FabricProvisioning, "Fabric %u not stored: %s", static_cast<unsigned>(index), err.Format());
        *slot = FabricInfo();
        mNextIndex = previous_next;
        return err;
    }
    RevertPendingFabricData();
    notify(mDelegates, [&](Delegate& d) { d.OnFabricCommitted(*this, index); });
    return CHIP_NO_ERROR;
}

// Restores a pending update from its backup and drops its "mu" record, then clears any pending
// add; keep_root leaves the pending root in place so another add can follow without adding the
// root again.
void FabricTable::RevertPendingFabricData(bool keep_root) {
    if (HasPendingFabricUpdate()) {
        const FabricIndex updated = mUpdateBackup.mFabricIndex;
        FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(updated));
        if (fabric != nullptr) *fabric = mUpdateBackup;
        mUpdateBackup = FabricInfo();
        if (mStorage != nullptr) DeleteRecord(updated, true);
        if (fabric != nullptr) notify(mDelegates, [&](Delegate& d) { d.OnFabricUpdated(*this, updated); });
    }
    const FabricIndex pending = mPending.mFabricIndex;
    mPending = FabricInfo();
    if (!keep_root) mPendingRootLength = 0;
    // Delegates hear of the pending fabric only if one had an index.
    if (pending != kUndefinedFabricIndex) notify(mDelegates, [&](Delegate& d) { d.OnPendingFabricChanged(*this, pending); });
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex index, CharSpan label) {
    VerifyOrReturnError(label.size() <= FabricInfo::kFabricLabelMaxLengthInBytes, CHIP_ERROR_INVALID_ARGUMENT);
    FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_NOT_FOUND);
    if (!label.empty()) memcpy(fabric->mFabricLabel, label.data(), label.size());
    fabric->mFabricLabel[label.size()] = '\0';
    // With an update pending, both records get the new label, so it survives whether the update is
    // committed or reverted.
    if (HasPendingFabricUpdate() && mUpdateBackup.mFabricIndex == index) {
        // The stored record stays the one from before the update, with the new label; so
        // does the update's.
        memcpy(mUpdateBackup.mFabricLabel, fabric->mFabricLabel, sizeof mUpdateBackup.mFabricLabel);
        ReturnErrorOnFailure(Store(*fabric, true));
        ReturnErrorOnFailure(Store(mUpdateBackup));
    } else {
        ReturnErrorOnFailure(Store(*fabric));
    }
    notify(mDelegates, [&](Delegate& d) { d.OnFabricUpdated(*this, index); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::Delete(FabricIndex index) {
    FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_NOT_FOUND);
    // Delegates are told before the slot is cleared, while the fabric can still be looked up.
    notify(mDelegates, [&](Delegate& d) { d.FabricWillBeRemoved(*this, index); });
    *fabric = FabricInfo();
    // With no update pending the backup's index is the undefined one, which never equals a
    // fabric's index.
    const bool update_pending = mUpdateBackup.mFabricIndex == index;
    if (update_pending) mUpdateBackup = FabricInfo();
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (mStorage) {
        RecordKey key;
        record_key(key, index);
        err = mStorage->SyncDeleteKeyValue(key);
        if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) err = CHIP_NO_ERROR;
        // The index list is rewritten even if the record delete failed, and the first error is the
        // one returned.
        const CHIP_ERROR list_err = StoreIndexList();
        if (err == CHIP_NO_ERROR) err = list_err;
        if (update_pending) DeleteRecord(index, true);
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(FabricProvisioning, "Fabric %u not removed from storage: %s", static_cast<unsigned>(index), err.Format());
    }
    // Delegates hear of the removal even when storage failed; the fabric is already gone from
    // memory.
    notify(mDelegates, [&](Delegate& d) { d.OnFabricRemoved(*this, index); });
    return err;
}

void FabricTable::DeleteAllFabrics() {
    // Any pending add or update is reverted first; delete errors are ignored.
    RevertPendingFabricData();
    for (FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized()) (void)Delete(fabric.mFabricIndex);
    }
}

}  // namespace chip
