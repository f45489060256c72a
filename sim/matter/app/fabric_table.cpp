// The fabric table, kept through the storage delegate:
//   "g/fidx"      structure { 0: next index (u8), 1: array of the fabrics' indices (u8) }
//   "f/<i>/m"     structure { 0: fabric id, 1: node id, 2: vendor id, 3: label, 4: NOC, 5: root }
#include <stdio.h>
#include <string.h>

#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"

namespace chip {

namespace {

constexpr char kIndexListKey[] = "g/fidx";
constexpr size_t kRecordMax = 64 + 2 * FabricInfo::kMaxCertificateLength;
constexpr uint8_t kSubjectTag = 6;
constexpr uint8_t kNodeIdTag = 17;
constexpr uint8_t kFabricIdTag = 21;

// Tells every delegate, in the order they were added; a delegate may remove itself.
template <class Delegate, class Call>
void notify(Delegate* first, Call call) {
    for (Delegate* d = first; d;) {
        Delegate* next = d->next;
        call(*d);
        d = next;
    }
}

void record_key(char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1], FabricIndex index) {
    snprintf(key, sizeof(key), "f/%x/m", static_cast<unsigned>(index));
}

}  // namespace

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

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    for (FabricInfo& fabric : mFabrics) fabric = FabricInfo();
    RevertPendingFabricData();
    mNextIndex = kMinValidFabricIndex;

    uint8_t buffer[64];
    uint16_t size = sizeof(buffer);
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(kIndexListKey, buffer, size);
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
    while ((next = reader.Next()) == CHIP_NO_ERROR && slot < kMaxFabrics) {
        FabricIndex index;
        ReturnErrorOnFailure(reader.Get(index));
        const CHIP_ERROR loaded = Load(index, mFabrics[slot]);
        if (loaded != CHIP_NO_ERROR) {
            ChipLogError(FabricProvisioning, "Fabric %u not loaded: %s", static_cast<unsigned>(index), loaded.Format());
            mFabrics[slot] = FabricInfo();
            continue;
        }
        ++slot;
    }
    return CHIP_NO_ERROR;
}

void FabricTable::Shutdown() {
    for (FabricInfo& fabric : mFabrics) fabric = FabricInfo();
    RevertPendingFabricData();
    mDelegates = nullptr;
    mStorage = nullptr;
}

CHIP_ERROR FabricTable::Load(FabricIndex index, FabricInfo& fabric) {
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    record_key(key, index);
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(kRecordMax));
    uint16_t size = kRecordMax;
    CHIP_ERROR err = mStorage->SyncGetKeyValue(key, buffer, size);
    if (err == CHIP_NO_ERROR) {
        TLV::TLVReader reader;
        reader.Init(buffer, size);
        TLV::TLVType outer;
        CharSpan label;
        ByteSpan noc, root;
        fabric = FabricInfo();
        fabric.mFabricIndex = index;
        err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
        if (err == CHIP_NO_ERROR) err = reader.EnterContainer(outer);
        if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(0));
        if (err == CHIP_NO_ERROR) err = reader.Get(fabric.mFabricId);
        if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(1));
        if (err == CHIP_NO_ERROR) err = reader.Get(fabric.mNodeId);
        if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(2));
        if (err == CHIP_NO_ERROR) err = reader.Get(fabric.mVendorId);
        if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(3));
        if (err == CHIP_NO_ERROR) err = reader.Get(label);
        if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(4));
        if (err == CHIP_NO_ERROR) err = reader.Get(noc);
        if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(5));
        if (err == CHIP_NO_ERROR) err = reader.Get(root);
        if (err == CHIP_NO_ERROR &&
            (label.size() > FabricInfo::kFabricLabelMaxLengthInBytes || noc.size() > FabricInfo::kMaxCertificateLength ||
             root.size() > FabricInfo::kMaxCertificateLength)) {
            err = CHIP_ERROR_INVALID_ARGUMENT;
        }
        if (err == CHIP_NO_ERROR) {
            if (!label.empty()) memcpy(fabric.mFabricLabel, label.data(), label.size());
            fabric.mFabricLabel[label.size()] = '\0';
            if (!noc.empty()) memcpy(fabric.mNoc, noc.data(), noc.size());
            fabric.mNocLength = static_cast<uint16_t>(noc.size());
            if (!root.empty()) memcpy(fabric.mRoot, root.data(), root.size());
            fabric.mRootLength = static_cast<uint16_t>(root.size());
        }
    }
    Platform::MemoryFree(buffer);
    return err;
}

CHIP_ERROR FabricTable::Store(const FabricInfo& fabric) {
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(kRecordMax));
    TLV::TLVWriter writer;
    writer.Init(buffer, kRecordMax);
    TLV::TLVType outer;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(0), fabric.mFabricId);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(1), fabric.mNodeId);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(2), fabric.mVendorId);
    if (err == CHIP_NO_ERROR) err = writer.PutString(TLV::ContextTag(3), fabric.GetFabricLabel());
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(4), fabric.GetNOC());
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(5), fabric.GetRootCert());
    if (err == CHIP_NO_ERROR) err = writer.EndContainer(outer);
    if (err == CHIP_NO_ERROR) {
        char key[PersistentStorageDelegate::kKeyLengthMax + 1];
        record_key(key, fabric.mFabricIndex);
        err = mStorage->SyncSetKeyValue(key, buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
    }
    Platform::MemoryFree(buffer);
    return err;
}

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

const FabricInfo* FabricTable::GetFabrics(size_t& count) const {
    count = kMaxFabrics;
    return mFabrics;
}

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
    VerifyOrReturnError(mPendingRootLength == 0, CHIP_ERROR_INCORRECT_STATE);
    memcpy(mPendingRoot, root_cert.data(), root_cert.size());
    mPendingRootLength = static_cast<uint16_t>(root_cert.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingFabric(ByteSpan noc, ByteSpan, VendorId vendor_id, FabricIndex* out_index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!mPending.IsInitialized() && mPendingRootLength != 0, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(FabricCount() < kMaxFabrics, CHIP_ERROR_NO_MEMORY);
    VerifyOrReturnError(!noc.empty() && noc.size() <= FabricInfo::kMaxCertificateLength, CHIP_ERROR_INVALID_ARGUMENT);
    NodeId node_id = 0;
    FabricId fabric_id = 0;
    ReturnErrorOnFailure(ExtractNodeIdFabricIdFromOpCert(noc, &node_id, &fabric_id));
    VerifyOrReturnError(FindFabric(fabric_id, node_id) == nullptr, CHIP_ERROR_FABRIC_EXISTS);
    const FabricIndex index = NextFreeIndex();
    VerifyOrReturnError(index != kUndefinedFabricIndex, CHIP_ERROR_NO_MEMORY);
    mPending = FabricInfo();
    mPending.mFabricIndex = index;
    mPending.mFabricId = fabric_id;
    mPending.mNodeId = node_id;
    mPending.mVendorId = vendor_id;
    memcpy(mPending.mNoc, noc.data(), noc.size());
    mPending.mNocLength = static_cast<uint16_t>(noc.size());
    memcpy(mPending.mRoot, mPendingRoot, mPendingRootLength);
    mPending.mRootLength = mPendingRootLength;
    if (out_index) *out_index = index;
    notify(mDelegates, [&](Delegate& d) { d.OnPendingFabricChanged(*this, index); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::CommitPendingFabricData() {
    VerifyOrReturnError(mPending.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* slot = nullptr;
    for (FabricInfo& fabric : mFabrics) {
        if (!fabric.IsInitialized()) {
            slot = &fabric;
            break;
        }
    }
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);
    *slot = mPending;
    const FabricIndex index = mPending.mFabricIndex;
    mNextIndex = index >= kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(index + 1);
    RevertPendingFabricData();
    CHIP_ERROR err = Store(*slot);
    if (err == CHIP_NO_ERROR) err = StoreIndexList();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(FabricProvisioning, "Fabric %u not stored: %s", static_cast<unsigned>(index), err.Format());
        *slot = FabricInfo();
        return err;
    }
    notify(mDelegates, [&](Delegate& d) { d.OnFabricCommitted(*this, index); });
    return CHIP_NO_ERROR;
}

void FabricTable::RevertPendingFabricData() {
    const FabricIndex pending = mPending.mFabricIndex;
    mPending = FabricInfo();
    mPendingRootLength = 0;
    if (pending != kUndefinedFabricIndex) notify(mDelegates, [&](Delegate& d) { d.OnPendingFabricChanged(*this, pending); });
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex index, CharSpan label) {
    VerifyOrReturnError(label.size() <= FabricInfo::kFabricLabelMaxLengthInBytes, CHIP_ERROR_INVALID_ARGUMENT);
    FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_NOT_FOUND);
    if (!label.empty()) memcpy(fabric->mFabricLabel, label.data(), label.size());
    fabric->mFabricLabel[label.size()] = '\0';
    ReturnErrorOnFailure(Store(*fabric));
    notify(mDelegates, [&](Delegate& d) { d.OnFabricUpdated(*this, index); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::Delete(FabricIndex index) {
    FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_NOT_FOUND);
    notify(mDelegates, [&](Delegate& d) { d.FabricWillBeRemoved(*this, index); });
    *fabric = FabricInfo();
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (mStorage) {
        char key[PersistentStorageDelegate::kKeyLengthMax + 1];
        record_key(key, index);
        err = mStorage->SyncDeleteKeyValue(key);
        if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) err = CHIP_NO_ERROR;
        const CHIP_ERROR list_err = StoreIndexList();
        if (err == CHIP_NO_ERROR) err = list_err;
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(FabricProvisioning, "Fabric %u not removed from storage: %s", static_cast<unsigned>(index), err.Format());
    }
    notify(mDelegates, [&](Delegate& d) { d.OnFabricRemoved(*this, index); });
    return CHIP_NO_ERROR;
}

void FabricTable::DeleteAllFabrics() {
    RevertPendingFabricData();
    for (FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized()) Delete(fabric.mFabricIndex);
    }
}

}  // namespace chip
