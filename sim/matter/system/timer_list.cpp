/*
 * Keeps pending timers as a singly linked list sorted by deadline, with the earliest at the head
 * and each node linked through its mNext. Add inserts a node in order. The two Remove calls unlink
 * either a given node or the first node whose callback and state both match. PopEarliest,
 * PopIfEarlier and ExtractEarlier take due timers off the head. Each unlink clears the node's
 * mNext, and no node is freed here.
 */
#include "matter/system/layer.h"

namespace chip {
namespace System {

TimerList::Node* TimerList::Add(Node* node) {
    VerifyOrDie(node != nullptr);
    // Walking a pointer to the link lets insertion at the head and in the middle share one path.
    // Using `<=` puts a new node after every node with an equal deadline, so adding deadline 7 to
    // 5,7,7 places it after the second 7 and equal deadlines keep insertion order.
    Node** link = &mEarliest;
    while (*link && (*link)->mDeadline <= node->mDeadline) link = &(*link)->mNext;
    node->mNext = *link;
    *link = node;
    return mEarliest;
}

TimerList::Node* TimerList::Remove(Node* node) {
    // A node that is not in the list leaves the list unchanged.
    for (Node** link = &mEarliest; *link; link = &(*link)->mNext) {
        if (*link == node) {
            *link = node->mNext;
            node->mNext = nullptr;
            break;
        }
    }
    return mEarliest;
}

// Only the first node matching both callback and state is unlinked and returned; null means none
// matched.
TimerList::Node* TimerList::Remove(TimerCompleteCallback callback, void* app_state) {
    for (Node** link = &mEarliest; *link; link = &(*link)->mNext) {
        Node* node = *link;
        if (node->mCallback == callback && node->mAppState == app_state) {
            *link = node->mNext;
            node->mNext = nullptr;
            return node;
        }
    }
    return nullptr;
}

TimerList::Node* TimerList::PopEarliest() {
    Node* node = mEarliest;
    if (node) {
        mEarliest = node->mNext;
        node->mNext = nullptr;
    }
    return node;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp t) {
    // The comparison is strict, so a timer due exactly at `t` stays in the list.
    if (mEarliest == nullptr || mEarliest->mDeadline >= t) return nullptr;
    return PopEarliest();
}

TimerList TimerList::ExtractEarlier(Clock::Timestamp t) {
    TimerList earlier;
    Node** link = &mEarliest;
    while (*link && (*link)->mDeadline < t) link = &(*link)->mNext;
    // The split point is the first node with deadline >= t. For deadlines 3,5,9 and t=6, the
    // returned list holds 3,5 and this one keeps 9. If the link never moved, nothing was earlier
    // and the result is empty.
    if (link != &mEarliest) {
        earlier.mEarliest = mEarliest;
        mEarliest = *link;
        *link = nullptr;
    }
    return earlier;
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback callback, void* app_state,
                                           Clock::Timestamp now) const {
    for (const Node* node = mEarliest; node; node = node->mNext) {
        if (node->mCallback == callback && node->mAppState == app_state) {
            // A deadline at or before `now` gives zero rather than a negative span. An absent
            // timer also gives zero, so zero does not tell a missing timer from a due one.
            if (node->mDeadline <= now) return Clock::kZero;
            return std::chrono::duration_cast<Clock::Timeout>(node->mDeadline - now);
        }
    }
    return Clock::kZero;
}

bool TimerList::Contains(TimerCompleteCallback callback, void* app_state) const {
    for (const Node* node = mEarliest; node; node = node->mNext) {
        if (node->mCallback == callback && node->mAppState == app_state) return true;
    }
    return false;
}

}  // namespace System
}  // namespace chip
