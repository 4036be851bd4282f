// PieceTree: a text's pieces in order, in a balanced tree that knows each subtree's length and
// count, so that the piece at a position or an index is found, and pieces are inserted or removed,
// in O(log n) however many edits came before. A vector of pieces with their starts costs O(n) an
// edit (every start after it moves), which after 100,000 scattered edits is a cost per keystroke.
//
// The tree is a treap split and joined by index: random priorities keep it balanced in
// expectation whatever the order of edits, and split/merge make inserting and erasing a run of
// pieces a few walks from the root. It remembers the last piece it found, with the path down to
// it: lookups near it, and walks piece by piece, cost O(1) amortised.
//
// Nodes are shared between trees and changed only where one tree alone links them (a change
// copies the path down to what it changes, O(log n) nodes): a snapshot of the pieces (a copy on
// the clipboard) costs a few paths whatever the number of pieces, where copying 200,000 pieces
// out and building a tree of them cost 30 to 120 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Position.h"
#include "document/Piece.h"

namespace bytefold {

class PieceTree {
public:
    struct Node {
        Piece piece;
        Pos sum = 0;            // the lengths of this subtree's pieces
        std::size_t count = 0;  // how many pieces this subtree holds
        Node* left = nullptr;
        Node* right = nullptr;
        Node* link = nullptr;        // on the free list, and while a release walks nodes
        std::uint64_t priority = 0;  // no lower than its children's
        std::uint32_t refs = 0;      // links to it: its parents' in every tree, and trees' roots
    };

    // A piece in the tree, with its index and its start. Invalid (node null) past either end.
    struct Place {
        Node* node = nullptr;
        std::size_t index = 0;
        Pos start = 0;
        explicit operator bool() const { return node != nullptr; }
        const Piece& piece() const { return node->piece; }
        Pos end() const { return start + node->piece.length; }
    };

    PieceTree() = default;
    ~PieceTree();
    PieceTree(PieceTree&& other) noexcept { *this = std::move(other); }
    PieceTree& operator=(PieceTree&& other) noexcept;
    PieceTree(const PieceTree&) = delete;
    PieceTree& operator=(const PieceTree&) = delete;

    std::size_t Count() const { return root_ ? root_->count : 0; }
    Pos Length() const { return root_ ? root_->sum : 0; }

    // The piece holding position p, 0 <= p < Length().
    Place FindPosition(Pos p) const {
        if (last_.node && p >= last_.start && p < last_.end()) return last_;
        return FindPositionFar(p);
    }
    // Piece i, i < Count().
    Place FindIndex(std::size_t i) const {
        if (last_.node && i == last_.index) return last_;
        return FindIndexFar(i);
    }
    Place Next(const Place& at) const;
    Place Previous(const Place& at) const;

    // Pieces [first, last) as a tree of their own that shares this one's nodes: O(log n), and
    // neither tree's later changes show in the other.
    PieceTree Range(std::size_t first, std::size_t last) const;

    // The whole tree becomes these pieces, in order.
    void Assign(const std::vector<Piece>& pieces);
    // Puts n pieces before piece `index` (at the end when index == Count()).
    void Insert(std::size_t index, const Piece* pieces, std::size_t n);
    // Puts another tree's pieces there, sharing its nodes (O(log n)) when the two share a pool,
    // as ranges of this tree do, else copying them.
    void Insert(std::size_t index, const PieceTree& other);
    // Removes pieces [first, last).
    void Erase(std::size_t first, std::size_t last);
    // A piece to change in place, but for its length, which goes through SetLength. A node that
    // other trees share is copied first, so `at` is moved to the copy.
    Piece& Mutable(Place& at);
    void SetLength(Place& at, Pos length);

    // Throws std::logic_error naming what is broken: sums, counts, links, priorities or shares.
    void Check() const;

private:
    // The nodes of the trees that share them, and those free.
    struct Pool {
        std::vector<std::unique_ptr<std::byte[]>> blocks;  // that never move
        std::size_t blockSize = 0, blockUsed = 0;          // of the last block, in nodes
        Node* free = nullptr;                              // linked by `link`
        std::size_t freeCount = 0;
    };

    Place FindPositionFar(Pos p) const;
    Place FindIndexFar(std::size_t i) const;
    template <class Step>
    Place Descend(std::size_t i, Node* from, Step&& step) const;
    template <bool forward>
    bool StepPath(const Place& at) const;
    Node* NewNode(const Piece& piece);
    void Reserve(std::size_t n);
    std::size_t Spare() const { return pool_ ? pool_->freeCount + (pool_->blockSize - pool_->blockUsed) : 0; }
    // One link to n goes; n, and what only it held, go back to the pool when no link is left.
    void Drop(Node* n);
    // n itself when this link is its only one, else a copy of it (sharing its children) for the link to take.
    Node* Own(Node* n);
    // The path to piece i, owned node by node, the sums on it moved by delta; the place of piece i.
    Place OwnPath(std::size_t i, Pos delta);
    void Split(Node* t, std::size_t k, Node*& left, Node*& right);
    Node* Merge(Node* a, Node* b);
    Node* Build(const Piece* pieces, std::size_t n);
    void Clear();
    void Forget() const {
        last_ = {};
        path_.clear();
    }

    Node* root_ = nullptr;
    mutable Place last_;                // the piece found last
    mutable std::vector<Node*> path_;   // from the root down to it, when it is set
    // Nodes live in blocks, each handed out in order and only then touched, so no one edit pays
    // for the first touch of a whole block's pages. Erased nodes wait on a free list.
    std::shared_ptr<Pool> pool_;
    std::uint64_t seed_ = 0x2545F4914F6CDD1Dull;
};

}  // namespace bytefold
