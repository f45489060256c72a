// One subscription the engine holds: who made it, on which session, its request (its
// paths, filters and fabric filter), the intervals chosen, the attributes changed since
// its last report and the timer of its next one. Its reports are sent by a handler of
// the engine on an exchange of its own (im_subscribe.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "im_i.h"
#include "matter/system/layer.h"

namespace chip {
namespace app {

class Subscription {
public:
    // Changed attributes kept one by one; beyond, every path of the subscription is
    // reported again.
    static constexpr size_t kMaxChanges = 8;

    struct Params {
        uint32_t id = 0;
        Transport::SecureSession* session = nullptr;
        FabricIndex fabric = kUndefinedFabricIndex;
        NodeId subject = kUndefinedNodeId;
        uint16_t min_interval_s = 0;
        uint16_t max_interval_s = 0;
        bool fabric_filtered = false;
    };

    Subscription(InteractionModelEngine& engine, const Params& params, ByteSpan request);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    uint32_t Id() const { return mParams.id; }
    const Params& GetParams() const { return mParams; }
    ByteSpan Request() const { return ByteSpan(mRequest, mRequestLength); }
    bool IsActive() const { return mActive; }

    // The handler sending its report (its priming included), or null.
    ImExchangeHandler* handler = nullptr;

    // Whether one of its attribute paths names `path`.
    bool Names(const ConcreteAttributePath& path) const;
    // An attribute it names changed.
    void MarkChanged(const ConcreteAttributePath& path);
    // Whether one of its event paths names the event; one it names was recorded.
    bool NamesEvent(const LoggedEvent& event) const;
    void MarkEventsPending();
    // The first event number its next report looks at (past every event reported).
    EventNumber event_min = 0;

    // Whether the report under way carries `path`.
    bool InReport(const ConcreteAttributePath& path) const;

    // The priming went out with its SubscribeResponse: reports from now on.
    void Activate();
    // A report was answered Success.
    void OnReportDone();
    // Stops its timer (it ends).
    void Cancel();

private:
    static void OnTimer(System::Layer* layer, void* self);
    void Schedule();
    void Fire();
    void StartReport(ReportKind kind);
    bool HasChanges() const { return mAllChanged || mChangeCount > 0 || mEventsPending; }

    InteractionModelEngine& mEngine;
    Params mParams;
    uint8_t mRequest[Transport::kMaxMessageLength] = {};
    size_t mRequestLength = 0;
    bool mActive = false;
    System::Clock::Timestamp mLastReport{0};
    // Changed since the last report began.
    struct Changed {
        EndpointId endpoint = 0;
        ClusterId cluster = 0;
        AttributeId attribute = 0;
        bool Is(const ConcreteAttributePath& path) const {
            return endpoint == path.mEndpointId && cluster == path.mClusterId && attribute == path.mAttributeId;
        }
    };
    Changed mChanges[kMaxChanges];
    uint8_t mChangeCount = 0;
    bool mAllChanged = false;
    bool mEventsPending = false;
    // What the report under way carries.
    Changed mReporting[kMaxChanges];
    uint8_t mReportingCount = 0;
    bool mReportingAll = false;
};

}  // namespace app
}  // namespace chip
