// The system layer: timers and scheduled work on the stack's thread, and the pieces a
// platform builds one from (a fixed pool of timer nodes, a list sorted by deadline, a
// life-cycle state).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "matter/core/error.h"
#include "matter/system/clock.h"

namespace chip {
namespace System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* layer, void* app_state);

class Layer {
public:
    // The first layer constructed becomes DeviceLayer::SystemLayer().
    Layer();
    virtual ~Layer();

    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;
    // Starts (or restarts) the timer of (callback, state) to fire after `delay`.
    virtual CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback, void* app_state) = 0;
    // Makes the timer of (callback, state) fire no earlier than after `delay`.
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback, void* app_state) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback callback, void* app_state) = 0;
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* app_state) = 0;
    virtual void CancelTimer(TimerCompleteCallback callback, void* app_state) = 0;
    // Runs callback(layer, state) soon on the stack's thread, in order with other work.
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* app_state) = 0;
};

// An object's life cycle.
class ObjectLifeCycle {
public:
    enum class State : uint8_t {
        kUninitialized = 0,
        kInitializing = 1,
        kInitialized = 2,
        kShuttingDown = 3,
        kShutdown = 4,
        kDestroyed = 5,
    };
    bool SetInitializing() { return Transition(State::kUninitialized, State::kInitializing); }
    bool SetInitialized() { return Transition(State::kInitializing, State::kInitialized); }
    bool SetShuttingDown() { return Transition(State::kInitialized, State::kShuttingDown); }
    bool SetShutdown() { return Transition(State::kShuttingDown, State::kShutdown); }
    // Back to uninitialised from initialised or shut down.
    bool Reset() {
        if (mState != State::kInitialized && mState != State::kShutdown) return false;
        mState = State::kUninitialized;
        return true;
    }
    // Allowed from uninitialised or shut down only.
    bool Destroy() {
        if (mState != State::kUninitialized && mState != State::kShutdown) return false;
        mState = State::kDestroyed;
        return true;
    }
    bool IsInitialized() const { return mState == State::kInitialized; }
    bool IsUninitialized() const { return mState == State::kUninitialized; }
    State GetState() const { return mState; }

private:
    bool Transition(State from, State to) {
        if (mState != from) return false;
        mState = to;
        return true;
    }
    State mState = State::kUninitialized;
};

// Pending timers sorted by deadline; a timer goes after those with the same deadline.
class TimerList {
public:
    class Node {
    public:
        Node() = default;
        Node(Layer* layer, Clock::Timestamp deadline, TimerCompleteCallback callback, void* app_state)
            : mLayer(layer), mDeadline(deadline), mCallback(callback), mAppState(app_state) {}
        Clock::Timestamp AwakenTime() const { return mDeadline; }
        TimerCompleteCallback GetCallback() const { return mCallback; }
        void* GetAppState() const { return mAppState; }
        Layer* GetLayer() const { return mLayer; }
        void Invoke() const { mCallback(mLayer, mAppState); }

    private:
        friend class TimerList;
        Layer* mLayer = nullptr;
        Clock::Timestamp mDeadline{0};
        TimerCompleteCallback mCallback = nullptr;
        void* mAppState = nullptr;
        Node* mNext = nullptr;
    };

    // Inserts the node; returns the earliest node after the insertion.
    Node* Add(Node* node);
    // Removes the node if it is listed; returns the earliest node after the removal.
    Node* Remove(Node* node);
    // Removes and returns the first node of (callback, state), or null.
    Node* Remove(TimerCompleteCallback callback, void* app_state);
    Node* PopEarliest();
    // Removes and returns the earliest node if its deadline is before `t`, else null.
    Node* PopIfEarlier(Clock::Timestamp t);
    // The nodes whose deadline is before `t`, in order, as a list of their own.
    TimerList ExtractEarlier(Clock::Timestamp t);
    Node* Earliest() const { return mEarliest; }
    bool Empty() const { return mEarliest == nullptr; }
    // The remaining time of (callback, state) from `now`; zero when it is not listed or due.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* app_state, Clock::Timestamp now) const;
    bool Contains(TimerCompleteCallback callback, void* app_state) const;

private:
    Node* mEarliest = nullptr;
};

// A fixed pool of timer nodes with an allocation bitmap: no allocation on the timer path.
template <class NodeType = TimerList::Node, size_t N = 32>
class TimerPool {
    static_assert(N <= 64);

public:
    // A node of the pool, or null when all are in use.
    NodeType* Create(Layer* layer, Clock::Timestamp deadline, TimerCompleteCallback callback, void* app_state) {
        for (size_t i = 0; i < N; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            if ((mInUse & bit) == 0) {
                mInUse |= bit;
                return new (&mNodes[i]) NodeType(layer, deadline, callback, app_state);
            }
        }
        return nullptr;
    }
    void Release(NodeType* node) {
        const size_t index =
            static_cast<size_t>(reinterpret_cast<const uint8_t*>(node) - mNodes[0].bytes) / sizeof(Storage);
        VerifyOrDie(index < N && (mInUse & (uint64_t{1} << index)) != 0);
        node->~NodeType();
        mInUse &= ~(uint64_t{1} << index);
    }
    // Returns the node to the pool, then runs its callback.
    void Invoke(NodeType* node) {
        const NodeType copy = *node;
        Release(node);
        copy.Invoke();
    }
    size_t Allocated() const { return static_cast<size_t>(__builtin_popcountll(mInUse)); }
    static constexpr size_t Capacity() { return N; }

private:
    struct alignas(NodeType) Storage {
        uint8_t bytes[sizeof(NodeType)];
    };
    Storage mNodes[N];
    uint64_t mInUse = 0;
};

}  // namespace System
}  // namespace chip
