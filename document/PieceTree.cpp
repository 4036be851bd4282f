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

// The pool's blocks of nodes grow with the tree, so a small text costs a small block and a big one
// few allocations.
constexpr std::size_t kFirstNodeBlock = 16, kLargestNodeBlock = 4096;
// Nodes a change may copy on the paths it walks (a few paths of a treap's depth, which is about
// 3 ln n), reserved with the change's new nodes before anything changes.
constexpr std::size_t kPathSpare = 512;
// Blocks are freed as bytes, without running the nodes' destructors.
static_assert(std::is_trivially_destructible_v<Node>);

}  // namespace

PieceTree::~PieceTree() {
    // A tree alone in its pool goes with the pool's blocks; one sharing them gives its links back.
    if (root_ && pool_.use_count() > 1) Drop(root_);
}

PieceTree& PieceTree::operator=(PieceTree&& other) noexcept {
    if (this != &other) {
        if (root_ && pool_.use_count() > 1) Drop(root_);
        root_ = std::exchange(other.root_, nullptr);
        last_ = std::exchange(other.last_, Place{});
        path_ = std::move(other.path_);
        other.path_.clear();
        pool_ = std::move(other.pool_);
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
            if (next && p < next.end()) return next;
        } else if (p < last_.start) {
            const Place previous = Previous(last_);
            if (previous && p >= previous.start) return previous;
        }
    }
    // Out of range reads the nearest piece, as a search of the starts would.
    if (p >= root_->sum) p = root_->sum - 1;
    if (p < 0) p = 0;
    path_.clear();
    Node* n = root_;
    std::size_t index = 0;
    Pos start = 0;
    for (;;) {
        path_.push_back(n);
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
        if (i == last_.index + 1) return Next(last_);
        if (i + 1 == last_.index) return Previous(last_);
    }
    return Descend(i, root_, [](Node*& link) { return link; });
}

// The walk down from n to piece i, each node on the path kept in path_: `step(link)` gives the
// node a link leads to (the node itself to read, a node of this tree's own to change).
template <class Step>
PieceTree::Place PieceTree::Descend(std::size_t i, Node* n, Step&& step) const {
    path_.clear();
    std::size_t index = 0;
    Pos start = 0;
    for (;;) {
        path_.push_back(n);
        const std::size_t leftCount = CountOf(n->left);
        if (i < index + leftCount) {
            n = step(n->left);
            continue;
        }
        index += leftCount;
        start += SumOf(n->left);
        if (i == index) return last_ = Place{n, index, start};
        index += 1;
        start += n->piece.length;
        n = step(n->right);
    }
}

// Without parent links (a shared node has a parent in each tree), a step goes along the path to
// the last piece found, which it moves: walking in order costs O(1) a step, amortised. The next
// piece's step when `forward`, the previous one's otherwise (left and right swapped); false, and
// the path forgotten, past the end.
template <bool forward>
bool PieceTree::StepPath(const Place& at) const {
    const auto ahead = [](const Node* node) { return forward ? node->right : node->left; };
    const auto behind = [](const Node* node) { return forward ? node->left : node->right; };
    if (at.node != last_.node || at.index != last_.index) {
        if (FindIndexFar(at.index).node != at.node) return false;
    }
    Node* n = path_.back();
    if (ahead(n)) {
        for (n = ahead(n); n; n = behind(n)) path_.push_back(n);
        return true;
    }
    for (;;) {
        Node* child = path_.back();
        path_.pop_back();
        if (path_.empty()) {
            Forget();
            return false;
        }
        if (behind(path_.back()) == child) return true;
    }
}

PieceTree::Place PieceTree::Next(const Place& at) const {
    if (!StepPath<true>(at)) return {};
    return last_ = Place{path_.back(), at.index + 1, at.end()};
}

PieceTree::Place PieceTree::Previous(const Place& at) const {
    if (!StepPath<false>(at)) return {};
    Node* found = path_.back();
    return last_ = Place{found, at.index - 1, at.start - found->piece.length};
}

// ---- sharing ----

PieceTree PieceTree::Range(std::size_t first, std::size_t last) const {
    PieceTree out;
    last = std::min(last, Count());
    if (first >= last) return out;
    out.pool_ = pool_;
    // Its own priorities for the nodes it makes, not the same sequence as this tree's.
    out.seed_ = seed_ ^ 0x9E3779B97F4A7C15ull;
    ++root_->refs;
    out.root_ = root_;
    out.Erase(last, out.Count());
    out.Erase(0, first);
    return out;
}

PieceTree::Node* PieceTree::Own(Node* n) {
    if (n->refs == 1) return n;
    Node* copy = NewNode(n->piece);
    copy->left = n->left;
    copy->right = n->right;
    copy->sum = n->sum;
    copy->count = n->count;
    copy->priority = n->priority;  // the shape stays a treap's
    if (copy->left) ++copy->left->refs;
    if (copy->right) ++copy->right->refs;
    --n->refs;  // the link that reached it now reaches the copy; others still hold it
    return copy;
}

PieceTree::Place PieceTree::OwnPath(std::size_t i, Pos delta) {
    Reserve(0);
    const auto own = [&](Node*& link) {
        link = Own(link);
        link->sum += delta;
        return link;
    };
    return Descend(i, own(root_), own);
}

// ---- changes ----

void PieceTree::Clear() {
    Forget();
    if (pool_.use_count() > 1) {
        if (root_) Drop(root_);
        pool_.reset();  // the other trees keep the old pool and their nodes in it; this one starts a new one
    }
    root_ = nullptr;
    if (!pool_) return;
    // The memory of a text edited at length goes back; the first block stays, for the next text.
    Pool& pool = *pool_;
    if (!pool.blocks.empty()) {
        pool.blocks.resize(1);
        pool.blockSize = kFirstNodeBlock;
    }
    pool.blockUsed = 0;
    pool.free = nullptr;
    pool.freeCount = 0;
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
    root_ = Merge(Merge(left, middle), right);
    Forget();
}

void PieceTree::Insert(std::size_t index, const PieceTree& other) {
    if (!other.root_) return;
    if (!root_ && pool_ != other.pool_ && pool_.use_count() <= 1) pool_ = other.pool_;  // no node of its own to keep
    if (pool_ != other.pool_) {
        std::vector<Piece> pieces;
        pieces.reserve(other.Count());
        for (Place at = other.FindIndex(0); at; at = other.Next(at)) pieces.push_back(at.piece());
        Insert(index, pieces.data(), pieces.size());
        return;
    }
    Reserve(0);
    Node *left, *right;
    Split(root_, index, left, right);
    ++other.root_->refs;
    root_ = Merge(Merge(left, other.root_), right);
    Forget();
}

void PieceTree::Erase(std::size_t first, std::size_t last) {
    if (first >= last) return;
    Reserve(0);
    Node *left, *rest, *middle, *right;
    Split(root_, first, left, rest);
    Split(rest, last - first, middle, right);
    if (middle) Drop(middle);
    root_ = Merge(left, right);
    Forget();
}

Piece& PieceTree::Mutable(Place& at) {
    at = OwnPath(at.index, 0);
    return at.node->piece;
}

void PieceTree::SetLength(Place& at, Pos length) {
    at = OwnPath(at.index, length - at.node->piece.length);
    at.node->piece.length = length;
}

// `left` takes the first k pieces of t, `right` the rest; the link to t goes to them.
void PieceTree::Split(Node* t, std::size_t k, Node*& left, Node*& right) {
    if (!t || k == 0) {
        left = nullptr;
        right = t;
        return;
    }
    if (k >= t->count) {  // nothing to cut: no path to copy
        left = t;
        right = nullptr;
        return;
    }
    t = Own(t);
    if (CountOf(t->left) < k) {
        Split(t->right, k - CountOf(t->left) - 1, t->right, right);
        left = t;
    } else {
        Split(t->left, k, left, t->left);
        right = t;
    }
    Update(t);
}

// All of a's pieces, then all of b's; the links to a and b go to the result.
PieceTree::Node* PieceTree::Merge(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority >= b->priority) {
        a = Own(a);
        a->right = Merge(a->right, b);
        Update(a);
        return a;
    }
    b = Own(b);
    b->left = Merge(a, b->left);
    Update(b);
    return b;
}

// A tree of the pieces in order, in O(n): each new piece goes on the right spine, under the
// last node there whose priority is higher, taking the nodes below that as its left subtree.
PieceTree::Node* PieceTree::Build(const Piece* pieces, std::size_t n) {
    if (n <= 16) {  // a keystroke's piece, a new text's few: joined one by one, with no spine to allocate
        Node* root = nullptr;
        for (std::size_t i = 0; i < n; ++i) root = Merge(root, NewNode(pieces[i]));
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
        if (!spine.empty()) spine.back()->right = node;
        spine.push_back(node);
    }
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) Update(*it);
    return spine.empty() ? nullptr : spine.front();
}

// Room for n new nodes and the copies of a few paths.
void PieceTree::Reserve(std::size_t n) {
    if (!pool_) pool_ = std::make_shared<Pool>();
    Pool& pool = *pool_;
    while (Spare() < n + kPathSpare) {
        // What is left of the last block goes on the free list; a new block takes its place.
        for (; pool.blockUsed < pool.blockSize; ++pool.blockUsed) {
            Node* node = new (pool.blocks.back().get() + pool.blockUsed * sizeof(Node)) Node;
            node->link = pool.free;
            pool.free = node;
            ++pool.freeCount;
        }
        const std::size_t size = std::min(kLargestNodeBlock, kFirstNodeBlock << std::min<std::size_t>(pool.blocks.size(), 8));
        std::byte* block = new (std::nothrow) std::byte[size * sizeof(Node)];
        if (!block) throw EOutOfMemory(std::string(messages::OutOfMemory));
        pool.blocks.emplace_back(block);
        pool.blockSize = size;
        pool.blockUsed = 0;
    }
}

PieceTree::Node* PieceTree::NewNode(const Piece& piece) {
    // Reserve made sure of a node: a free one, else the next of the last block. A change that
    // copied more than its paths' share would need a block now.
    if (Spare() == 0) Reserve(1);
    Pool& pool = *pool_;
    Node* node;
    if (pool.free) {
        node = pool.free;
        pool.free = node->link;
        --pool.freeCount;
    } else {
        node = new (pool.blocks.back().get() + pool.blockUsed++ * sizeof(Node)) Node;
    }
    // xorshift64*: priorities the order of edits cannot line up, and the same on every run.
    seed_ ^= seed_ >> 12;
    seed_ ^= seed_ << 25;
    seed_ ^= seed_ >> 27;
    *node = Node{.piece = piece, .sum = piece.length, .count = 1, .priority = seed_ * 0x2545F4914F6CDD1Dull, .refs = 1};
    return node;
}

// Every node that loses its last link goes back on the free list, and so do the links it held,
// with no memory of its own to walk them: the nodes still to visit are chained through `link`.
void PieceTree::Drop(Node* n) {
    if (!n || --n->refs > 0) return;
    Pool& pool = *pool_;
    n->link = nullptr;
    Node* todo = n;
    while (todo) {
        Node* dead = todo;
        todo = dead->link;
        for (Node* child : {dead->left, dead->right}) {
            if (!child || --child->refs > 0) continue;
            child->link = todo;
            todo = child;
        }
        dead->link = pool.free;
        pool.free = dead;
        ++pool.freeCount;
    }
}

// ---- checks ----

void PieceTree::Check() const {
    const auto fail = [](const std::string& what) { throw std::logic_error("PieceTree: " + what); };
    if (root_ && !pool_) fail("the tree has nodes but no pool");
    std::size_t nodes = 0;
    // Every node, with its children: links, sums, counts and priorities. A node is linked at
    // least once from each tree that reaches it (no more than its count of links says).
    std::vector<const Node*> todo;
    if (root_) todo.push_back(root_);
    while (!todo.empty()) {
        const Node* n = todo.back();
        todo.pop_back();
        ++nodes;
        if (n->refs == 0) fail("a node in the tree is counted as linked nowhere");
        for (const Node* child : {n->left, n->right}) {
            if (!child) continue;
            if (child->priority > n->priority) fail("a node's priority is below its child's");
            if (child->count >= n->count) fail("a node's child is not below it");
            todo.push_back(child);
        }
        if (n->sum != SumOf(n->left) + n->piece.length + SumOf(n->right)) fail("a subtree's length is not the sum of its pieces'");
        if (n->count != CountOf(n->left) + 1 + CountOf(n->right)) fail("a subtree's count is not the number of its pieces");
    }
    if (nodes != Count()) fail("the tree holds another number of pieces than it counts");
    if (pool_) {
        std::size_t spare = 0;
        for (const Node* n = pool_->free; n; n = n->link) ++spare;
        if (spare != pool_->freeCount) fail("the free nodes are not as many as counted");
        if (pool_->blockUsed > pool_->blockSize) fail("more nodes handed out of a block than it holds");
    }
    // The piece found last must still be where it was found, at the end of its path from the
    // root: lookups and steps start from them.
    if (last_.node) {
        if (path_.empty() || path_.front() != root_ || path_.back() != last_.node) fail("the path to the piece found last is lost");
        std::size_t index = 0;
        Pos start = 0;
        for (std::size_t k = 0; k + 1 < path_.size(); ++k) {
            const Node* n = path_[k];
            if (n->right == path_[k + 1]) {
                index += CountOf(n->left) + 1;
                start += SumOf(n->left) + n->piece.length;
            } else if (n->left != path_[k + 1]) {
                fail("the path to the piece found last is broken");
            }
        }
        index += CountOf(last_.node->left);
        start += SumOf(last_.node->left);
        if (index != last_.index || start != last_.start) fail("the piece found last has moved");
    }
}

}  // namespace bytefold
