// The event loop's subscription map: an AVL tree keyed by object address, its nodes
// inside the subscription items, so subscribing allocates nothing more.
#include <stdint.h>

#include "core/event_loop_i.h"

namespace {

// The object's address is the whole key, so the tree is ordered by address and can hold at most
// one item for any object.
uintptr_t key_of(const VexoEventLoopObject* object) { return reinterpret_cast<uintptr_t>(object); }

// An empty subtree counts as height 0 and a leaf as 1, so sibling heights can be compared
// directly.
uint8_t tree_height(const VexoEventLoopItem* node) { return node != nullptr ? node->tree_height : 0; }

// Height is rebuilt from the children's stored heights, so children must be updated before their
// parent; a uint8_t is enough because AVL height grows only with the logarithm of the node count.
void tree_update(VexoEventLoopItem* node) {
    const uint8_t left = tree_height(node->tree_left);
    const uint8_t right = tree_height(node->tree_right);
    node->tree_height = static_cast<uint8_t>((left > right ? left : right) + 1);
}

// Lifts the left child above `node`; `node` is updated first because it is now a child, and the
// new top's height depends on it.
VexoEventLoopItem* tree_rotate_right(VexoEventLoopItem* node) {
    VexoEventLoopItem* left = node->tree_left;
    node->tree_left = left->tree_right;
    left->tree_right = node;
    tree_update(node);
    tree_update(left);
    return left;
}

VexoEventLoopItem* tree_rotate_left(VexoEventLoopItem* node) {
    VexoEventLoopItem* right = node->tree_right;
    node->tree_right = right->tree_left;
    right->tree_left = node;
    tree_update(node);
    tree_update(right);
    return right;
}

// Expects subtree heights that differ by at most 2, as after one insert or removal below; returns
// the new subtree root, which the caller must store in the parent's link.
VexoEventLoopItem* tree_balance(VexoEventLoopItem* node) {
    tree_update(node);
    const int32_t balance = int32_t{tree_height(node->tree_left)} - int32_t{tree_height(node->tree_right)};
    if (balance > 1) {
        // A left child that leans right needs a double rotation: after inserting 3, 1, 2, node 3
        // has left child 1 whose right is 2, so 0 < 1, 1 rotates left, then 3 rotates right and 2
        // becomes the root.
        if (tree_height(node->tree_left->tree_left) < tree_height(node->tree_left->tree_right)) {
            node->tree_left = tree_rotate_left(node->tree_left);
        }
        return tree_rotate_right(node);
    }
    // Mirror case: after inserting 1, 2, 3, node 1 has balance 0 - 2 = -2; 2's right height 1 is
    // not below its left height 0, so one left rotation makes 2 the root.
    if (balance < -1) {
        if (tree_height(node->tree_right->tree_right) < tree_height(node->tree_right->tree_left)) {
            node->tree_right = tree_rotate_right(node->tree_right);
        }
        return tree_rotate_left(node);
    }
    return node;
}


// Recursive insert that returns the new subtree root; every level rebalances on the way back up,
// so all heights on the path to the new leaf are fresh.
VexoEventLoopItem* tree_insert_at(VexoEventLoopItem* node, VexoEventLoopItem* item) {
    // The item's links are reset here, so stale tree fields in a reused item do no harm.
    if (node == nullptr) {
        item->tree_left = nullptr;
        item->tree_right = nullptr;
        item->tree_height = 1;
        return item;
    }
    // A second item for an object already in the tree fails this check instead of being stored.
    EVENT_LOOP_CHECK(key_of(item->object) != key_of(node->object));
    if (key_of(item->object) < key_of(node->object)) {
        node->tree_left = tree_insert_at(node->tree_left, item);
    } else {
        node->tree_right = tree_insert_at(node->tree_right, item);
    }
    return tree_balance(node);
}


// Unlinks the leftmost node of the subtree into *leftmost; returns the rest.
VexoEventLoopItem* tree_detach_leftmost(VexoEventLoopItem* node, VexoEventLoopItem** leftmost) {
    if (node->tree_left == nullptr) {
        *leftmost = node;
        return node->tree_right;
    }
    node->tree_left = tree_detach_leftmost(node->tree_left, leftmost);
    return tree_balance(node);
}

// Returns the new subtree root; `*removed` is left unchanged when the key is absent, but each node
// on the search path is still rebalanced.
VexoEventLoopItem* tree_remove_at(VexoEventLoopItem* node, uintptr_t key, VexoEventLoopItem** removed) {
    if (node == nullptr) return nullptr;
    if (key < key_of(node->object)) {
        node->tree_left = tree_remove_at(node->tree_left, key, removed);
    } else if (key > key_of(node->object)) {
        node->tree_right = tree_remove_at(node->tree_right, key, removed);
    } else {
        *removed = node;
        VexoEventLoopItem* left = node->tree_left;
        VexoEventLoopItem* right = node->tree_right;
        // The removed node is handed back holding no pointers into the tree.
        node->tree_left = nullptr;
        node->tree_right = nullptr;
        // With no right subtree, the left one takes its place unchanged, and the levels above
        // rebalance as the recursion unwinds.
        if (right == nullptr) return left;
        VexoEventLoopItem* successor = nullptr;
        // Otherwise the smallest key of the right subtree takes its place; it is above every left
        // key and below the rest of the right subtree, so order holds.
        right = tree_detach_leftmost(right, &successor);
        successor->tree_left = left;
        successor->tree_right = right;
        return tree_balance(successor);
    }
    return tree_balance(node);
}

}  // namespace

extern "C" {

// Iterative descent bounded by the tree height; it yields NULL for an empty tree or an object that
// was never inserted.
VexoEventLoopItem* vexo_event_loop_tree_find(const VexoEventLoopTree* tree, const VexoEventLoopObject* object) {
    const uintptr_t key = key_of(object);
    VexoEventLoopItem* node = tree->root;
    while (node != nullptr && key_of(node->object) != key) {
        node = key < key_of(node->object) ? node->tree_left : node->tree_right;
    }
    return node;
}

void vexo_event_loop_tree_insert(VexoEventLoopTree* tree, VexoEventLoopItem* item) {
    // The root is reassigned because a rotation can put a different item on top.
    tree->root = tree_insert_at(tree->root, item);
}

// The item of `object`, taken out of the map, or NULL when it was not there.
VexoEventLoopItem* vexo_event_loop_tree_remove(VexoEventLoopTree* tree, const VexoEventLoopObject* object) {
    VexoEventLoopItem* removed = nullptr;
    tree->root = tree_remove_at(tree->root, key_of(object), &removed);
    return removed;
}

}  // extern "C"
