// The piece tree against a plain vector of pieces, and the piece table over it against a string
// edited the same way, through thousands of scattered edits: enough pieces that the tree is many
// levels deep, its splits and merges reach every shape, and its remembered last place is met
// before and after each change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/PieceTable.h"
#include "document/PieceTree.h"

namespace {

using namespace bytefold;
using testutil::Rng;
using testutil::Str;

// ---- the tree alone: pieces told apart by their offset ----

struct TreeModel {
    std::vector<Piece> pieces;
    std::vector<Pos> Starts() const {
        std::vector<Pos> starts{0};
        for (const Piece& p : pieces) starts.push_back(starts.back() + p.length);
        return starts;
    }
};

// Every piece by index, walking up and then down (one step from the last place each time), and
// the piece at each piece's first and last position.
void ExpectSameTree(const PieceTree& tree, const TreeModel& model, Rng& rng) {
    const std::vector<Pos> starts = model.Starts();
    ASSERT_EQ(tree.Count(), model.pieces.size());
    ASSERT_EQ(tree.Length(), starts.back());
    const std::size_t n = model.pieces.size();
    for (std::size_t i = 0; i < n; ++i) {
        const PieceTree::Place at = tree.FindIndex(i);
        ASSERT_TRUE(at) << "piece " << i;
        ASSERT_EQ(at.piece().offset, model.pieces[i].offset) << "piece " << i;
        ASSERT_EQ(at.piece().colour, model.pieces[i].colour) << "piece " << i;
        ASSERT_EQ(at.start, starts[i]) << "piece " << i;
    }
    for (std::size_t i = n; i-- > 0;) {
        const PieceTree::Place at = tree.FindIndex(i);
        ASSERT_EQ(at.piece().offset, model.pieces[i].offset) << "piece " << i << ", walking down";
        ASSERT_EQ(at.start, starts[i]) << "piece " << i << ", walking down";
    }
    for (std::size_t k = 0; k < 2 * n; ++k) {
        const std::size_t i = k % 2 ? rng.Below(n) : k / 2;
        const Pos p = k % 2 ? starts[i + 1] - 1 : starts[i];
        const PieceTree::Place at = tree.FindPosition(p);
        ASSERT_EQ(at.index, i) << "position " << p;
        ASSERT_EQ(at.start, starts[i]) << "position " << p;
    }
    // Next and Previous from a place found afresh, to either end.
    if (n > 0) {
        const std::size_t from = rng.Below(n);
        std::size_t i = from;
        for (PieceTree::Place at = tree.FindIndex(from); at; at = tree.Next(at), ++i) {
            ASSERT_EQ(at.piece().offset, model.pieces[i].offset);
            ASSERT_EQ(at.start, starts[i]);
        }
        ASSERT_EQ(i, n);
        i = from;
        for (PieceTree::Place at = tree.FindIndex(from); at; at = tree.Previous(at), --i) {
            ASSERT_EQ(at.piece().offset, model.pieces[i].offset);
            ASSERT_EQ(at.start, starts[i]);
            if (i == 0) {
                ASSERT_FALSE(tree.Previous(at));
                break;
            }
        }
    }
}

// Trees that share nodes: ranges taken now and then (as a copy to the clipboard takes the
// pieces) are kept for a while, and each step edits the tree or one of them, so that a change
// meets nodes other trees link and must leave them as they were.
TEST(PieceTree, AgreesWithAVectorOfPiecesThroughInsertsErasesAndLookups) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(Str("seed ", seed));
        Rng rng(seed);
        struct Tree {
            PieceTree tree;
            TreeModel model;
        };
        std::vector<Tree> trees(1);  // the first one is the text, the others ranges taken of it
        Pos nextId = 0;
        const auto newPieces = [&](std::size_t count) {
            std::vector<Piece> out;
            for (std::size_t k = 0; k < count; ++k) out.push_back(Piece{.kind = PieceKind::Chunks, .offset = nextId++, .length = rng.Between(1, 5)});
            return out;
        };
        for (int step = 0; step < 1500; ++step) {
            Tree& target = trees.size() > 1 && rng.Percent(25) ? trees[1 + rng.Below(trees.size() - 1)] : trees[0];
            PieceTree& tree = target.tree;
            TreeModel& model = target.model;
            const std::size_t n = model.pieces.size();
            // A lookup first, so that the change meets a remembered place.
            if (n > 0) tree.FindIndex(rng.Below(n));
            const int kind = static_cast<int>(rng.Between(0, 99));
            std::string what;
            if (kind < 45) {  // a few pieces, as an edit adds
                const std::size_t at = rng.Below(n + 1);
                const std::vector<Piece> add = newPieces(static_cast<std::size_t>(rng.Between(1, 3)));
                tree.Insert(at, add.data(), add.size());
                model.pieces.insert(model.pieces.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
                what = Str("insert ", add.size(), " at ", at);
            } else if (kind < 50) {  // many at once, as an undo of a big deletion brings back
                const std::size_t at = rng.Below(n + 1);
                const std::vector<Piece> add = newPieces(static_cast<std::size_t>(rng.Between(50, 400)));
                tree.Insert(at, add.data(), add.size());
                model.pieces.insert(model.pieces.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
                what = Str("insert ", add.size(), " at ", at);
            } else if (kind < 75 && n > 0) {  // a short run
                const std::size_t first = rng.Below(n);
                const std::size_t last = std::min(n, first + static_cast<std::size_t>(rng.Between(0, 3)));
                tree.Erase(first, last);
                model.pieces.erase(model.pieces.begin() + static_cast<std::ptrdiff_t>(first), model.pieces.begin() + static_cast<std::ptrdiff_t>(last));
                what = Str("erase ", first, " to ", last);
            } else if (kind < 78 && n > 0) {  // a long run, now and then all of them
                const std::size_t first = rng.Percent(30) ? 0 : rng.Below(n);
                const std::size_t last = rng.Percent(30) ? n : first + rng.Below(n - first + 1);
                tree.Erase(first, last);
                model.pieces.erase(model.pieces.begin() + static_cast<std::ptrdiff_t>(first), model.pieces.begin() + static_cast<std::ptrdiff_t>(last));
                what = Str("erase ", first, " to ", last);
            } else if (kind < 90 && n > 0) {  // a piece grows or shrinks, as typing on does
                const std::size_t i = rng.Below(n);
                const Pos length = rng.Between(1, 9);
                PieceTree::Place place = tree.FindIndex(i);
                tree.FindIndex(rng.Below(n));  // the place remembered may be before it, it, or after it
                tree.SetLength(place, length);
                model.pieces[i].length = length;
                what = Str("length of ", i, " to ", length);
            } else if (kind < 93 && n > 0) {  // a piece changed in place, as painting does
                const std::size_t i = rng.Below(n);
                PieceTree::Place place = tree.FindIndex(i);
                tree.FindIndex(rng.Below(n));
                const auto colour = static_cast<std::uint8_t>(rng.Between(1, 200));
                tree.Mutable(place).colour = colour;
                model.pieces[i].colour = colour;
                what = Str("colour of ", i, " to ", int{colour});
            } else if (kind < 99) {  // a range kept as a tree of its own, all of them now and then
                const std::size_t first = rng.Percent(30) ? 0 : rng.Below(n + 1);
                const std::size_t last = rng.Percent(30) ? n : first + rng.Below(n - first + 1);
                Tree range{tree.Range(first, last), {}};
                range.model.pieces.assign(model.pieces.begin() + static_cast<std::ptrdiff_t>(first), model.pieces.begin() + static_cast<std::ptrdiff_t>(last));
                // The oldest goes when there are enough: its nodes go back, or stay for the others.
                if (trees.size() == 4) trees.erase(trees.begin() + 1);
                trees.push_back(std::move(range));
                what = Str("range ", first, " to ", last);
            } else {  // a new text
                const std::vector<Piece> all = newPieces(static_cast<std::size_t>(rng.Between(0, 30)));
                tree.Assign(all);
                model.pieces = all;
                what = Str("assign ", all.size());
            }
            SCOPED_TRACE(Str("step ", step, ": ", what));
            // Every tree, for a change to one must not show in another.
            for (std::size_t t = 0; t < trees.size(); ++t) {
                SCOPED_TRACE(Str("tree ", t));
                ASSERT_NO_THROW(trees[t].tree.Check());
                // The whole comparison is O(n) a step: every few steps, and at every step while small.
                if (trees[t].model.pieces.size() < 64 || step % 25 == 0) {
                    ASSERT_NO_FATAL_FAILURE(ExpectSameTree(trees[t].tree, trees[t].model, rng));
                }
            }
        }
        for (const Tree& t : trees) {
            ASSERT_NO_FATAL_FAILURE(ExpectSameTree(t.tree, t.model, rng));
            EXPECT_NO_THROW(t.tree.Check()) << "after the lookups";
        }
    }
}

// A moved tree keeps its pieces, and the one moved from is empty and usable again.
TEST(PieceTree, MovesWithItsPieces) {
    PieceTree tree;
    std::vector<Piece> pieces;
    for (Pos i = 0; i < 100; ++i) pieces.push_back(Piece{.kind = PieceKind::Chunks, .offset = i, .length = 1 + i % 3});
    tree.Assign(pieces);
    tree.FindPosition(50);
    PieceTree moved(std::move(tree));
    EXPECT_NO_THROW(moved.Check());
    EXPECT_EQ(moved.Count(), 100u);
    EXPECT_EQ(moved.FindIndex(99).piece().offset, 99);
    EXPECT_EQ(tree.Count(), 0u);  // NOLINT(bugprone-use-after-move): moved from, as documented
    EXPECT_NO_THROW(tree.Check());
    tree.Insert(0, pieces.data(), 2);
    EXPECT_EQ(tree.Length(), 3);
    EXPECT_NO_THROW(tree.Check());
}

// ---- the table over it: bytes, colours and paragraphs after many scattered edits ----

struct TableModel {
    std::string text;
    std::vector<std::uint8_t> colours;
};

void ExpectSameTable(const PieceTable& table, const TableModel& model, Rng& rng) {
    const auto length = static_cast<Pos>(model.text.size());
    ASSERT_EQ(table.Length(), length);
    std::string copied(model.text.size(), '\0');
    table.CopyOut(0, length, reinterpret_cast<unsigned char*>(copied.data()));
    ASSERT_EQ(copied, model.text);
    // A part of it, and each piece read by index from its start.
    const Pos from = rng.Between(0, length), to = rng.Between(from, length);
    std::string part(static_cast<std::size_t>(to - from), '\0');
    table.CopyOut(from, to - from, reinterpret_cast<unsigned char*>(part.data()));
    ASSERT_EQ(part, model.text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    std::string pieces;
    for (std::size_t i = 0; i < table.PieceCount(); ++i) {
        const Piece& piece = table.PieceAt(i);
        ASSERT_EQ(table.PieceStart(i), static_cast<Pos>(pieces.size())) << "piece " << i;
        for (Pos v = piece.offset; v < piece.offset + piece.length; ++v) pieces += static_cast<char>(piece.At(v));
    }
    ASSERT_EQ(table.PieceStart(table.PieceCount()), length);
    ASSERT_EQ(pieces, model.text);
    for (Pos p = 0; p < length; ++p) ASSERT_EQ(table.ColourAt(p), model.colours[static_cast<std::size_t>(p)]) << "colour at " << p;
    for (int k = 0; k < 40; ++k) {
        const Pos to = rng.Between(0, length), from = rng.Between(0, to);
        ASSERT_EQ(table.LastBreakIn(from, to), testutil::LastBreakInText(model.text, from, to)) << "last break in [" << from << ", " << to << ")";
    }
}

TEST(PieceTable, ScatteredEditsReadAsTheSameEditsOnAString) {
    // Plain bytes, a chunk run and CR LF over and over, as a run leaves a text.
    std::string plain, source;
    for (int i = 0; i < 3000; ++i) plain += i % 97 == 96 ? '\n' : (i % 61 == 60 ? '\r' : static_cast<char>('a' + i % 26));
    for (int i = 0; i < 700; ++i) source += static_cast<char>('A' + i % 26);
    TableModel start;
    start.text = plain;
    for (int k = 0; k < 100; ++k) start.text += source.substr(static_cast<std::size_t>(k) * 7, 7) + "\r\n";
    for (int k = 0; k < 20; ++k) start.text += "\r\n";
    start.colours.assign(start.text.size(), 0);
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    const std::vector<Piece> pieces = {Piece{.base = bytes(plain), .length = 3000},
                                       Piece{.base = bytes(source), .kind = PieceKind::Chunks, .chunkWidth = 7, .length = 900},
                                       Piece::Breaks(20)};

    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(Str("seed ", seed));
        Rng rng(seed);
        PieceTable table;
        table.Reset(pieces, nullptr);
        TableModel model = start;
        struct Saved {
            std::vector<Piece> pieces;
            TableModel what;
        };
        std::vector<Saved> saved;  // slices taken earlier, put back later as undo does
        Pos typing = -1;           // where the last typed byte ended
        for (int step = 0; step < 2500; ++step) {
            const auto length = static_cast<Pos>(model.text.size());
            const Pos at = rng.Between(0, length);
            const int kind = static_cast<int>(rng.Between(0, 99));
            std::string what;
            if (kind < 50) {  // a keystroke somewhere, or typing on where the last one ended
                const Pos where = typing >= 0 && typing <= length && rng.Percent(40) ? typing : at;
                const Pos removed = rng.Percent(20) ? std::min<Pos>(rng.Between(1, 3), length - where) : 0;
                const std::string typed(static_cast<std::size_t>(rng.Between(1, 2)), "xy\r\n "[rng.Below(5)]);
                const auto colour = static_cast<std::uint8_t>(rng.Between(0, 2));
                table.Replace(where, removed, typed, colour);
                model.text.replace(static_cast<std::size_t>(where), static_cast<std::size_t>(removed), typed);
                model.colours.erase(model.colours.begin() + where, model.colours.begin() + where + removed);
                model.colours.insert(model.colours.begin() + where, typed.size(), colour);
                typing = where + static_cast<Pos>(typed.size());
                what = Str("replace ", where, " ", removed, " by ", testutil::Visible(typed));
            } else if (kind < 65) {  // a deletion
                const Pos removed = std::min<Pos>(rng.Between(1, 40), length - at);
                table.Replace(at, removed, std::string_view(), 0);
                model.text.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(removed));
                model.colours.erase(model.colours.begin() + at, model.colours.begin() + at + removed);
                what = Str("erase ", at, " ", removed);
            } else if (kind < 75) {  // a slice kept for later
                const Pos count = std::min<Pos>(rng.Between(1, 200), length - at);
                saved.push_back({table.Slice(at, count),
                                 {model.text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count)),
                                  {model.colours.begin() + at, model.colours.begin() + at + count}}});
                continue;
            } else if (kind < 85 && !saved.empty()) {  // a kept slice put back over a few bytes
                const Saved& back = saved[rng.Below(saved.size())];
                const Pos removed = std::min<Pos>(rng.Between(0, 30), length - at);
                table.Replace(at, removed, back.pieces);
                model.text.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), back.what.text);
                model.colours.erase(model.colours.begin() + at, model.colours.begin() + at + removed);
                model.colours.insert(model.colours.begin() + at, back.what.colours.begin(), back.what.colours.end());
                what = Str("put back ", back.what.text.size(), " at ", at, " over ", removed);
            } else if (kind < 95) {  // colours: a selection, or points
                const Pos to = std::min(length, at + rng.Between(1, 300));
                const Pos stride = rng.Percent(50) ? 1 : rng.Between(2, 9);
                const auto colour = static_cast<std::uint8_t>(rng.Between(1, 3));
                table.Paint(at, to, stride, colour);
                for (Pos p = at; p < to; p += stride) model.colours[static_cast<std::size_t>(p)] = colour;
                what = Str("paint ", at, " to ", to, " every ", stride);
            } else {
                continue;
            }
            SCOPED_TRACE(Str("step ", step, ": ", what));
            ASSERT_NO_THROW(table.Check());
            const Pos p = rng.Between(0, std::max<Pos>(0, table.Length() - 1));
            if (table.Length() > 0) {
                ASSERT_EQ(table.At(p), static_cast<unsigned char>(model.text[static_cast<std::size_t>(p)])) << "at " << p;
                ASSERT_EQ(table.ColourAt(p), model.colours[static_cast<std::size_t>(p)]) << "colour at " << p;
            }
            if (step % 50 == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectSameTable(table, model, rng));
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameTable(table, model, rng));
        EXPECT_GT(table.PieceCount(), 1000u) << "too few pieces to have made a deep tree";
    }
}

}  // namespace
