#include "document/PieceTree.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/Exceptions.h"

namespace bytefold {

namespace {

using Node = PieceTree::Node;

Pos SumOf(const Node* n) { return n ? n->sum : 0; }
std::size_t CountOf(const Node* n) { return n ? n->count : 0; }

void Update(Node* n) {
    n->sum = SumOf(n->left) + n->piece.length + SumOf(n->right);
    n->count = CountOf(n->left) + 1 + CountOf(n->right);
}

// Blocks grow with the tree, so a small text costs a small block and a big one few allocations.
constexpr std::size_t kFirstBlock = 16, kLargestBlock = 4096;
// Blocks are freed as bytes, without running the nodes' destructors.
static_assert(std::is_trivially_destructible_v<Node>);

}  // namespace

PieceTree& PieceTree::operator=(PieceTree&& other) noexcept {
    if (this != &other) {
        root_ = std::exchange(other.root_, nullptr);
        last_ = std::exchange(other.last_, Place{});
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        blockSize_ = std::exchange(other.blockSize_, 0);
        blockUsed_ = std::exchange(other.blockUsed_, 0);
        free_ = std::exchange(other.free_, nullptr);
        freeCount_ = std::exchange(other.freeCount_, 0);
        seed_ = other.seed_;
    }
    return *this;
}

// ---- lookups ----

PieceTree::Place PieceTree::FindPositionFar(Pos p) const {
    if (!root_) return {};
    // Reading on into the next piece, or back into the one before, is the common case.
    if (last_.node) {
        if (p >= last_.end()) {
            const Place next = Next(last_);
            if (next && p < next.end()) return last_ = next;
        } else if (p < last_.start) {
            const Place previous = Previous(last_);
            if (previous && p >= previous.start) return last_ = previous;
        }
    }
    // Out of range reads the nearest piece, as a search of the starts would.
    if (p >= root_->sum) p = root_->sum - 1;
    if (p < 0) p = 0;
    Node* n = root_;
    std::size_t index = 0;
    Pos start = 0;
    for (;;) {
        const Pos leftSum = SumOf(n->left);
        if (p < start + leftSum) {
            n = n->left;
            continue;
        }
        index += CountOf(n->left);
        start += leftSum;
        if (p < start + n->piece.length || !n->right) return last_ = Place{n, index, start};
        index += 1;
        start += n->piece.length;
        n = n->right;
    }
}

PieceTree::Place PieceTree::FindIndexFar(std::size_t i) const {
    if (i >= Count()) return {};
    // Walking the pieces in order, one step from the last.
    if (last_.node) {
        if (i == last_.index + 1) return last_ = Next(last_);
        if (i + 1 == last_.index) return last_ = Previous(last_);
    }
    Node* n = root_;
    std::size_t index = 0;
    Pos start = 0;
    for (;;) {
        const std::size_t leftCount = CountOf(n->left);
        if (i < index + leftCount) {
            n = n->left;
            continue;
        }
        index += leftCount;
        start += SumOf(n->left);
        if (i == index) return last_ = Place{n, index, start};
        index += 1;
        start += n->piece.length;
        n = n->right;
    }
}

PieceTree::Place PieceTree::Next(const Place& at) const {
    Node* n = at.node;
    if (n->right) {
        n = n->right;
        while (n->left) n = n->left;
    } else {
        while (n->parent && n->parent->right == n) n = n->parent;
        n = n->parent;
    }
    return n ? Place{n, at.index + 1, at.end()} : Place{};
}

PieceTree::Place PieceTree::Previous(const Place& at) const {
    Node* n = at.node;
    if (n->left) {
        n = n->left;
        while (n->right) n = n->right;
    } else {
        while (n->parent && n->parent->left == n) n = n->parent;
        n = n->parent;
    }
    return n ? Place{n, at.index - 1, at.start - n->piece.length} : Place{};
}

// ---- changes ----

void PieceTree::Clear() {
    root_ = nullptr;
    last_ = {};
    // The memory of a text edited at length goes back; the first block stays, for the next text.
    if (!blocks_.empty()) {
        blocks_.resize(1);
        blockSize_ = kFirstBlock;
    }
    blockUsed_ = 0;
    free_ = nullptr;
    freeCount_ = 0;
}

void PieceTree::Assign(const std::vector<Piece>& pieces) {
    Clear();
    Reserve(pieces.size());
    root_ = Build(pieces.data(), pieces.size());
}

void PieceTree::Insert(std::size_t index, const Piece* pieces, std::size_t n) {
    if (n == 0) return;
    Reserve(n);  // the only step that can fail, taken before the tree changes
    Node* middle = Build(pieces, n);
    Node *left, *right;
    Split(root_, index, left, right);
    if (left) left->parent = nullptr;
    if (right) right->parent = nullptr;
    Node* joined = Merge(left, middle);
    joined->parent = nullptr;
    root_ = Merge(joined, right);
    root_->parent = nullptr;
    last_ = {};
}

void PieceTree::Erase(std::size_t first, std::size_t last) {
    if (first >= last) return;
    Node *left, *rest, *middle, *right;
    Split(root_, first, left, rest);
    if (rest) rest->parent = nullptr;
    Split(rest, last - first, middle, right);
    if (left) left->parent = nullptr;
    if (right) right->parent = nullptr;
    if (middle) {
        middle->parent = nullptr;
        Release(middle);
    }
    root_ = Merge(left, right);
    if (root_) root_->parent = nullptr;
    last_ = {};
}

void PieceTree::SetLength(const Place& at, Pos length) {
    const Pos delta = length - at.node->piece.length;
    at.node->piece.length = length;
    for (Node* n = at.node; n; n = n->parent) n->sum += delta;
    if (last_.node && last_.index > at.index) last_ = {};  // only the pieces after it move
}

// `left` takes the first k pieces of t, `right` the rest; their roots' parents are left to the caller.
void PieceTree::Split(Node* t, std::size_t k, Node*& left, Node*& right) {
    if (!t) {
        left = right = nullptr;
        return;
    }
    if (CountOf(t->left) < k) {
        Split(t->right, k - CountOf(t->left) - 1, t->right, right);
        if (t->right) t->right->parent = t;
        left = t;
    } else {
        Split(t->left, k, left, t->left);
        if (t->left) t->left->parent = t;
        right = t;
    }
    Update(t);
}

// All of a's pieces, then all of b's; the root's parent is left to the caller.
PieceTree::Node* PieceTree::Merge(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority >= b->priority) {
        a->right = Merge(a->right, b);
        a->right->parent = a;
        Update(a);
        return a;
    }
    b->left = Merge(a, b->left);
    b->left->parent = b;
    Update(b);
    return b;
}

// A tree of the pieces in order, in O(n): each new piece goes on the right spine, under the
// last node there whose priority is higher, taking the nodes below that as its left subtree.
PieceTree::Node* PieceTree::Build(const Piece* pieces, std::size_t n) {
    if (n <= 16) {  // a keystroke's piece, a new text's few: joined one by one, with no spine to allocate
        Node* root = nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            root = Merge(root, NewNode(pieces[i]));
            root->parent = nullptr;
        }
        return root;
    }
    std::vector<Node*> spine;
    for (std::size_t i = 0; i < n; ++i) {
        Node* node = NewNode(pieces[i]);
        Node* below = nullptr;
        while (!spine.empty() && spine.back()->priority < node->priority) {
            below = spine.back();
            spine.pop_back();
            Update(below);  // nothing is added under a node once it leaves the spine
        }
        node->left = below;
        if (below) below->parent = node;
        if (!spine.empty()) {
            spine.back()->right = node;
            node->parent = spine.back();
        }
        spine.push_back(node);
    }
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) Update(*it);
    return spine.empty() ? nullptr : spine.front();
}

void PieceTree::Reserve(std::size_t n) {
    while (Spare() < n) {
        // What is left of the last block goes on the free list; a new block takes its place.
        for (; blockUsed_ < blockSize_; ++blockUsed_) {
            Node* node = new (blocks_.back().get() + blockUsed_ * sizeof(Node)) Node;
            node->parent = free_;
            free_ = node;
            ++freeCount_;
        }
        const std::size_t size = std::min(kLargestBlock, kFirstBlock << std::min<std::size_t>(blocks_.size(), 8));
        std::byte* block = new (std::nothrow) std::byte[size * sizeof(Node)];
        if (!block) throw EOutOfMemory(std::string(messages::OutOfMemory));
        blocks_.emplace_back(block);
        blockSize_ = size;
        blockUsed_ = 0;
    }
}

PieceTree::Node* PieceTree::NewNode(const Piece& piece) {
    // Reserve made sure of a node: a free one, else the next of the last block.
    Node* node;
    if (free_) {
        node = free_;
        free_ = node->parent;
        --freeCount_;
    } else {
        node = new (blocks_.back().get() + blockUsed_++ * sizeof(Node)) Node;
    }
    // xorshift64*: priorities the order of edits cannot line up, and the same on every run.
    seed_ ^= seed_ >> 12;
    seed_ ^= seed_ << 25;
    seed_ ^= seed_ >> 27;
    *node = Node{.piece = piece, .sum = piece.length, .count = 1, .priority = seed_ * 0x2545F4914F6CDD1Dull};
    return node;
}

// Every node of the subtree goes back on the free list, with no memory of its own to walk it:
// the nodes still to visit are chained through `parent`.
void PieceTree::Release(Node* subtree) {
    Node* todo = subtree;
    todo->parent = nullptr;
    while (todo) {
        Node* n = todo;
        todo = n->parent;
        for (Node* child : {n->left, n->right}) {
            if (!child) continue;
            child->parent = todo;
            todo = child;
        }
        n->parent = free_;
        free_ = n;
        ++freeCount_;
    }
}

// ---- checks ----

void PieceTree::Check() const {
    const auto fail = [](const std::string& what) { throw std::logic_error("PieceTable: " + what); };
    if (root_ && root_->parent) fail("the tree's root has a parent");
    std::size_t nodes = 0;
    // Every node, with its children: links both ways, sums, counts and priorities.
    std::vector<const Node*> todo;
    if (root_) todo.push_back(root_);
    while (!todo.empty()) {
        const Node* n = todo.back();
        todo.pop_back();
        ++nodes;
        for (const Node* child : {n->left, n->right}) {
            if (!child) continue;
            if (child->parent != n) fail("a node's child does not name it as its parent");
            if (child->priority > n->priority) fail("a node's priority is below its child's");
            todo.push_back(child);
        }
        if (n->sum != SumOf(n->left) + n->piece.length + SumOf(n->right)) fail("a subtree's length is not the sum of its pieces'");
        if (n->count != CountOf(n->left) + 1 + CountOf(n->right)) fail("a subtree's count is not the number of its pieces");
    }
    if (nodes != Count()) fail("the tree holds another number of pieces than it counts");
    std::size_t spare = 0;
    for (const Node* n = free_; n; n = n->parent) ++spare;
    if (spare != freeCount_) fail("the free nodes are not as many as counted");
    if (blockUsed_ > blockSize_) fail("more nodes handed out of a block than it holds");
    // The piece found last must still be where it was found: lookups start from it.
    if (last_.node) {
        const Node* n = last_.node;
        std::size_t index = CountOf(n->left);
        Pos start = SumOf(n->left);
        for (; n->parent; n = n->parent) {
            if (n->parent->right == n) {
                index += CountOf(n->parent->left) + 1;
                start += SumOf(n->parent->left) + n->parent->piece.length;
            }
        }
        if (n != root_) fail("the piece found last is not in the tree");
        if (index != last_.index || start != last_.start) fail("the piece found last has moved");
    }
}

}  // namespace bytefold
