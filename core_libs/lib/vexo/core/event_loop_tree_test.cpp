// The subscription map: every subscribed object is found, removed ones are not, and the
// tree stays ordered by address and balanced whatever order objects come and go in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/event_loop_i.h"

namespace {

// 200 objects gives a tree height of about 8, which is enough to exercise double rotations at
// several levels.
constexpr size_t kObjects = 200;

// Objects are addresses inside this array; the map never touches them.
uint8_t objects[kObjects * 8];

// Objects lie 8 bytes apart, so their keys are distinct and address order is the same as index
// order.
VexoEventLoopObject* object(size_t index) { return &objects[index * 8]; }

uintptr_t key(const VexoEventLoopItem* item) { return reinterpret_cast<uintptr_t>(item->object); }

// Checks order, stored heights and balance below `node`; returns its height.
int check_subtree(const VexoEventLoopItem* node, uintptr_t low, uintptr_t high, std::string& fault) {
    if (node == nullptr) return 0;
    // `low` and `high` come from the ancestors, so a key on the wrong side of any ancestor is
    // caught, not only a key on the wrong side of its parent.
    if (key(node) < low || key(node) > high) fault = "out of order";
    // The key - 1 and key + 1 bounds exclude the node's own key, so a duplicate below it is
    // reported as out of order.
    const int left = check_subtree(node->tree_left, low, key(node) - 1, fault);
    const int right = check_subtree(node->tree_right, key(node) + 1, high, fault);
    // Balance is judged on heights recounted from the nodes, so a wrong stored height cannot hide
    // an imbalance; it is reported on its own below.
    if (left - right > 1 || right - left > 1) fault = "unbalanced";
    const int height = std::max(left, right) + 1;
    if (node->tree_height != height) fault = "stale height";
    return height;
}

// Empty when the tree holds exactly `present` (by index) as an ordered AVL tree.
std::string check(const VexoEventLoopTree& tree, const std::vector<bool>& present) {
    std::string fault;
    const int height = check_subtree(tree.root, 0, UINTPTR_MAX, fault);
    size_t count = 0;
    // Looking up every index, present or not, catches lost items and leftover ones alike.
    for (size_t i = 0; i < kObjects; ++i) {
        const VexoEventLoopItem* found = vexo_event_loop_tree_find(&tree, object(i));
        if (present[i]) {
            ++count;
            if (found == nullptr || found->object != object(i)) fault = "lost object " + std::to_string(i);
        } else if (found != nullptr) {
            fault = "removed object found " + std::to_string(i);
        }
    }
    // An AVL tree of n nodes is at most about 1.44 log2(n + 2) high.
    int bound = 1;
    // This counts halvings of count + 2: for 200 objects n runs 202, 101, 50, 25, 12, 6, 3, giving
    // bound 8 and a limit of 8 * 3 / 2 + 1 = 13.
    for (size_t n = count + 2; n > 1; n /= 2) ++bound;
    if (height > bound * 3 / 2 + 1) fault = "too high: " + std::to_string(height);
    return fault;
}

// Returns a permutation of 0..kObjects-1; "ascending" and any unknown kind leave it in index
// order.
std::vector<size_t> order_of(const char* kind) {
    std::vector<size_t> order(kObjects);
    for (size_t i = 0; i < kObjects; ++i) order[i] = i;
    const std::string k = kind;
    if (k == "descending") std::reverse(order.begin(), order.end());
    if (k == "scattered") {
        for (size_t i = 0; i < kObjects; ++i) order[i] = (i * 73) % kObjects;  // 73 is prime to 200
    }
    if (k == "inside out") {
        // Starts in the middle and alternates outward: 100, 99, 101, 98, and so on, ending with
        // 199 and then 0.
        for (size_t i = 0; i < kObjects; ++i) order[i] = i % 2 == 0 ? kObjects / 2 + i / 2 : kObjects / 2 - 1 - i / 2;
    }
    return order;
}

TEST(EventLoopSubscriptionMap, AnEmptyMapFindsAndRemovesNothing) {
    VexoEventLoopTree tree = {nullptr};
    EXPECT_EQ(vexo_event_loop_tree_find(&tree, object(0)), nullptr);
    EXPECT_EQ(vexo_event_loop_tree_remove(&tree, object(0)), nullptr);
    EXPECT_EQ(tree.root, nullptr);
}

TEST(EventLoopSubscriptionMap, EveryInsertionOrderGivesAnOrderedBalancedMapOfAllObjects) {
    for (const char* kind : {"ascending", "descending", "scattered", "inside out"}) {
        SCOPED_TRACE(kind);
        // The tree links directly into these items, so the vector must stay unresized while the
        // tree uses it.
        std::vector<VexoEventLoopItem> items(kObjects);
        std::vector<bool> present(kObjects, false);
        VexoEventLoopTree tree = {nullptr};
        for (size_t index : order_of(kind)) {
            items[index].object = object(index);
            vexo_event_loop_tree_insert(&tree, &items[index]);
            present[index] = true;
            // The tree is checked after every insert, so the first step that breaks it is the one
            // reported.
            ASSERT_EQ(check(tree, present), "") << "after inserting " << index;
        }
    }
}

TEST(EventLoopSubscriptionMap, RemovalGivesTheObjectsItemOnceAndKeepsTheRestFoundAndBalanced) {
    for (const char* kind : {"ascending", "descending", "scattered", "inside out"}) {
        SCOPED_TRACE(kind);
        std::vector<VexoEventLoopItem> items(kObjects);
        std::vector<bool> present(kObjects, true);
        VexoEventLoopTree tree = {nullptr};
        // The tree is always built in scattered order; only the removal order changes between
        // passes.
        for (size_t index : order_of("scattered")) {
            items[index].object = object(index);
            vexo_event_loop_tree_insert(&tree, &items[index]);
        }
        for (size_t index : order_of(kind)) {
            VexoEventLoopItem* removed = vexo_event_loop_tree_remove(&tree, object(index));
            ASSERT_EQ(removed, &items[index]) << "removing " << index;
            EXPECT_EQ(removed->tree_left, nullptr);
            EXPECT_EQ(removed->tree_right, nullptr);
            present[index] = false;
            // Each object's item can be taken out once; the next attempt must find nothing.
            ASSERT_EQ(vexo_event_loop_tree_remove(&tree, object(index)), nullptr) << "second removal of " << index;
            ASSERT_EQ(check(tree, present), "") << "after removing " << index;
        }
        EXPECT_EQ(tree.root, nullptr);
    }
}

}  // namespace
