// The fast document and procedure against the plain reference model, on seeded random input:
// (a) random sequences of document operations (plain, shared and chunk texts, and edits on top of
//     them), text, colours, selection, the document's own checks and the displayed lines, by
//     number and by position, compared after every step, and snapshots of ranges taken on the way
//     (what a copy holds) read back as they were;
// (b) random files, chunk-width texts and view widths through the whole procedure, compared on
//     text, colours and the error raised.
// Seeds are fixed, so a failure names the seed that reproduces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ProcedureCheck.h"
#include "ProcedureFakes.h"
#include "ReferenceExtras.h"
#include "TestSupport.h"
#include "core/ChunkText.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using fakes::PlainView;
namespace ref = bytefold::reference;
using testutil::Rng;
using testutil::Str;
using testutil::Visible;

// Text rich in what layout cares about: spaces, every kind of break, Big5 pairs and bytes that
// look like halves of one, zero bytes. With few breaks, paragraphs run to many displayed lines.
std::string RandomText(Rng& rng, std::int64_t length, bool fewBreaks = false) {
    std::string s;
    while (static_cast<std::int64_t>(s.size()) < length) {
        const int roll = static_cast<int>(rng.Between(0, 99));
        if (fewBreaks && roll >= 47 && roll < 64 && !rng.Percent(3)) {
            s += static_cast<char>('a' + rng.Between(0, 4));
        } else if (roll < 32) {
            s += static_cast<char>('a' + rng.Between(0, 4));
        } else if (roll < 47) {
            s += ' ';
        } else if (roll < 54) {
            s += '\r';
        } else if (roll < 61) {
            s += '\n';
        } else if (roll < 64) {
            s += "\r\n";
        } else if (roll < 76) {
            static const std::vector<char> leads = {'\xA4', '\x81', '\xFE', '\xB0'};
            static const std::vector<char> trails = {'\x40', '\x7E', '\xA1', '\xFE', 'a'};
            s += rng.Pick(leads);
            s += rng.Pick(trails);
        } else if (roll < 82) {
            static const std::vector<char> halves = {'\xA4', '\x81', '\xFE', '\x40', '\xA1', '\x7E'};
            s += rng.Pick(halves);
        } else if (roll < 86) {
            s += '\0';
        } else if (roll < 90) {
            static const std::vector<char> odd = {'\x80', '\xFF', '\x7F', '\xA0', '\x3F'};
            s += rng.Pick(odd);
        } else {
            s += static_cast<char>('A' + rng.Between(0, 3));
        }
    }
    s.resize(static_cast<std::size_t>(length));
    return s;
}

// A long text in a log line: its start and its length; the seed reproduces the rest.
std::string Brief(const std::string& text) {
    if (text.size() <= 60) return Str('"', Visible(text), '"');
    return Str('"', Visible(text.substr(0, 40)), "\"... (", text.size(), " bytes)");
}

std::string DescribeLines(const std::vector<ref::Span>& lines) {
    std::string out;
    for (const auto& l : lines) out += Str('{', l.start, ',', l.end, ',', l.next, '}');
    return out;
}

// A measure that is not the fixed pitch, as a real font's is not: characters of one to three
// units, and double-byte ones wider than two single-byte ones.
int ProportionalWidth(const unsigned char* bytes, int length) {
    if (length == 2) return bytes[0] == 0xFE ? 4 : 3;
    switch (bytes[0]) {
        case 'b': case 'A': case 'B': return 2;
        case 'c': case 'C': return 3;
        default: return 1;
    }
}

class ProportionalMeasure final : public Measure {
public:
    int CharWidth(const unsigned char* bytes, int length) const override { return ProportionalWidth(bytes, length); }
};

// ---------------------------------------------------------------------------------------------
// (a) Document operations

const std::vector<TColor> kColours = {clRed, clBlue, 0x0000FF00, clBlack};

// Bytes held by a shared owner, as a loaded file is: the document must keep the owner alive for
// as long as it shows them, which the run sees by holding the owner too and counting its holders.
SharedText Share(std::string bytes) {
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    return {std::string_view(*owner), owner};
}

class OperationRun {
public:
    OperationRun(std::uint64_t seed, bool longText, bool everyLineEveryStep, bool proportional, bool longParagraphs)
        : seed_(seed),
          rng_(seed),
          longText_(longText),
          everyLine_(everyLineEveryStep),
          fewBreaks_(longParagraphs),
          ref_(RichDocument().DefaultColour()) {
        if (proportional) {
            measure_ = &proportional_;
            ref_.SetCharWidth(ProportionalWidth);
        }
    }

    // Runs the sequence; returns an empty string or what first differed.
    std::string Go(int steps) {
        const int width = RandomViewWidth();
        Do(Str("SetLayout ", width), [&] {
            doc_.SetLayout(measure_, width);
            ref_.SetViewWidth(width);
        });
        SetBlockSize();
        if (rng_.Percent(50)) {
            SetChunks();
        } else {
            const std::string text = RandomText(rng_, longText_ ? rng_.Between(600, 2000) : rng_.Between(0, 60), fewBreaks_);
            Do(Str("SetText ", Brief(text)), [&] {
                doc_.SetText(text);
                ref_.SetText(text);
            });
            owner_.reset();
        }
        if (auto d = Compare(true); !d.empty()) return Failure(d);
        for (int step = 0; step < steps; ++step) {
            Step();
            if (auto d = Compare(everyLine_); !d.empty()) return Failure(d);
        }
        if (auto d = Compare(true); !d.empty()) return Failure(d);
        return {};
    }

private:
    template <class F>
    void Do(std::string what, F&& f) {
        log_.push_back(std::move(what));
        f();
    }

    std::string Failure(const std::string& difference) const {
        std::string out = Str("seed ", seed_, (longText_ ? " (long text)" : ""), (fewBreaks_ ? " (long paragraphs)" : ""),
                              (measure_ == &proportional_ ? " (proportional measure)" : ""), ": ", difference, "\nafter:\n");
        const std::size_t from = log_.size() > 12 ? log_.size() - 12 : 0;
        if (from > 0) out += Str("  (", from, " earlier operations, the first two:)\n  ", log_[0], "\n  ", log_[1], "\n  ...\n");
        for (std::size_t i = from; i < log_.size(); ++i) out += Str("  ", log_[i], '\n');
        return out;
    }

    // Blocks of a few bytes, so that cuts fall inside short paragraphs, Big5 pairs and chunks; or
    // the view's own size.
    void SetBlockSize() {
        const Pos size = rng_.Percent(70) ? rng_.Between(4, 24) : ref::kBlockSize;
        Do(Str("SetBlockSize ", size), [&] {
            doc_.SetBlockSize(size);
            ref_.SetBlockSize(size);
        });
    }

    // Narrow views wrap most, chunks too, so they are the likelier.
    int RandomViewWidth() { return static_cast<int>(rng_.Percent(75) ? rng_.Between(1, 12) : rng_.Between(13, 30)); }

    std::string SmallText() {
        const int roll = static_cast<int>(rng_.Between(0, 9));
        return RandomText(rng_, roll < 2 ? 0 : roll < 8 ? rng_.Between(1, 5) : rng_.Between(6, 40));
    }

    std::string SourceText() {
        if (rng_.Percent(30)) return ref_.Text();
        return RandomText(rng_, longText_ ? rng_.Between(300, 1500) : rng_.Between(0, 40), fewBreaks_);
    }

    // The whole text becomes the chunks of a source: whole ones, one the source's end cuts short,
    // empty ones past it; widths of 0 and below give only breaks.
    void SetChunks() {
        const std::string source = SourceText();
        const auto size = static_cast<Pos>(source.size());
        const int roll = static_cast<int>(rng_.Between(0, 99));
        // Chunks much wider than the view make paragraphs of many displayed lines.
        const Pos width = roll < 70 ? rng_.Between(1, 8) : roll < 80 ? rng_.Between(-3, 0) : rng_.Between(9, std::max<Pos>(9, size + 2));
        const Pos whole = width > 0 ? size / width + 1 : 1;  // what the procedure asks for
        const Pos count = rng_.Percent(60) ? whole : rng_.Between(0, whole + 4);
        const SharedText shared = Share(source);
        const ChunkText chunks{shared, width, count};
        Do(Str("SetText chunks of ", Brief(source), " by ", width, ", ", count, " of them"), [&] {
            doc_.SetText(chunks);
            const std::string expected = ref::Chunks(source, width, count);
            ref_.SetText(expected);
            if (chunks.ToString() != expected) describedWrong_ = Str("ChunkText::ToString \"", Visible(chunks.ToString()), '"');
            if (chunks.Length() != static_cast<Pos>(expected.size())) describedWrong_ = Str("ChunkText::Length ", chunks.Length());
        });
        owner_ = width > 0 && count > 0 && !source.empty() ? shared.owner : nullptr;  // else no byte of it is shown
    }

    // What a copy to the clipboard holds: the pieces of a range, which must read as they were
    // whatever the document does next. A few are kept at a time, the oldest let go.
    struct Snapshot {
        PieceTable pieces;
        std::string text;
        std::string colours;  // palette indexes, one a byte
        std::string what;
    };

    void TakeSnapshot() {
        const Pos length = ref_.Length();
        const Pos at = rng_.Between(0, length);
        const Pos count = rng_.Percent(30) ? length - at : rng_.Between(0, length - at);
        Do(Str("Snapshot ", at, ' ', count), [&] {
            Snapshot taken{doc_.Pieces().Snapshot(at, count), ref_.Text().substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count)), {}, log_.back()};
            for (Pos p = at; p < at + count; ++p) taken.colours += static_cast<char>(doc_.Pieces().ColourAt(p));
            if (snapshots_.size() == 3) snapshots_.erase(snapshots_.begin());
            snapshots_.push_back(std::move(taken));
        });
    }

    std::string CompareSnapshots() const {
        for (const Snapshot& s : snapshots_) {
            try {
                s.pieces.Check();
            } catch (const std::logic_error& e) {
                return Str(s.what, ": Check: ", e.what());
            }
            std::string text(static_cast<std::size_t>(s.pieces.Length()), '\0'), colours;
            s.pieces.CopyOut(0, s.pieces.Length(), reinterpret_cast<unsigned char*>(text.data()));
            for (Pos p = 0; p < s.pieces.Length(); ++p) colours += static_cast<char>(s.pieces.ColourAt(p));
            if (text != s.text) return Str(s.what, " reads \"", Visible(text), "\", expected \"", Visible(s.text), '"');
            if (colours != s.colours) return Str(s.what, ": its colours changed");
        }
        return {};
    }

    void Step() {
        if (rng_.Percent(4)) TakeSnapshot();
        const Pos length = ref_.Length();
        const auto lineCount = static_cast<Pos>(ref_.Lines().size());
        const int roll = static_cast<int>(rng_.Between(0, 99));
        // Every change of text or colour but the user's own edits forgets what Undo could take back.
        if (roll < 56 || (roll >= 73 && roll < 80) || (roll >= 84 && roll < 92)) history_.Clear();
        if (roll < 3) {
            const std::string text = RandomText(rng_, rng_.Between(0, longText_ ? 1500 : 60), fewBreaks_);
            Do(Str("SetText ", Brief(text)), [&] {
                doc_.SetText(text);
                ref_.SetText(text);
            });
            owner_.reset();
        } else if (roll < 6) {
            const SharedText shared = Share(SourceText());
            Do(Str("SetText shared ", Brief(std::string(shared.bytes))), [&] {
                doc_.SetText(shared);
                ref_.SetText(shared.bytes);
            });
            owner_ = shared.bytes.empty() ? nullptr : shared.owner;
        } else if (roll < 12) {
            SetChunks();
        } else if (roll < 22) {
            const Pos line = rng_.Between(-2, lineCount + 1);
            const std::string text = rng_.Percent(50) ? Str(SmallText(), "\r\n") : SmallText();
            Do(Str("ReplaceLine ", line, " \"", Visible(text), '"'), [&] {
                doc_.ReplaceLine(line, text);
                ref_.ReplaceLine(line, text);
            });
        } else if (roll < 38) {
            const Pos at = rng_.Between(0, length);
            const std::string text = SmallText();
            Do(Str("Insert ", at, " \"", Visible(text), '"'), [&] {
                doc_.Insert(at, text);
                ref_.Replace(at, 0, text);
            });
        } else if (roll < 48) {
            const Pos at = rng_.Between(0, length);
            const Pos count = rng_.Between(0, std::min<Pos>(length - at, 6));
            Do(Str("Erase ", at, ' ', count), [&] {
                doc_.Erase(at, count);
                ref_.Replace(at, count, {});
            });
        } else if (roll < 56) {
            const Pos at = rng_.Between(0, length);
            const Pos count = rng_.Between(0, std::min<Pos>(length - at, 6));
            const std::string text = SmallText();
            Do(Str("Replace ", at, ' ', count, " \"", Visible(text), '"'), [&] {
                doc_.Replace(at, count, text);
                ref_.Replace(at, count, text);
            });
        } else if (roll < 63) {
            const Pos p = rng_.Between(-2, length + 2);
            Do(Str("SetSelStart ", p), [&] {
                doc_.SetSelStart(p);
                ref_.SetSelStart(p);
            });
        } else if (roll < 70) {
            const Pos n = rng_.Between(-2, std::min<Pos>(length + 2, 12));
            Do(Str("SetSelLength ", n), [&] {
                doc_.SetSelLength(n);
                ref_.SetSelLength(n);
            });
        } else if (roll < 73) {
            const Pos anchor = rng_.Between(-2, length + 2);
            const Pos caret = rng_.Between(-2, length + 2);
            Do(Str("SetSelection ", anchor, ' ', caret), [&] {
                doc_.SetSelection(anchor, caret);
                ref::SetSelection(ref_, anchor, caret);
            });
        } else if (roll < 80) {
            const TColor colour = rng_.Pick(kColours);
            Do(Str("SetSelColour ", colour), [&] {
                doc_.SetSelColour(colour);
                ref_.SetSelColour(colour);
            });
        } else if (roll < 84) {
            const int width = RandomViewWidth();
            Do(Str("SetLayout ", width), [&] {
                doc_.SetLayout(measure_, width);
                ref_.SetViewWidth(width);
            });
            if (rng_.Percent(30)) SetBlockSize();
        } else if (roll < 92) {
            // Strides as the procedure takes them (a chunk and its break) or any.
            const Pos stride = rng_.Percent(80) ? rng_.Between(1, 10) : rng_.Between(11, 2147483646);
            const Pos last = rng_.Between(-1, length + 3);
            const TColor colour = rng_.Pick(kColours);
            Do(Str("ColourEvery ", stride, ' ', last, ' ', colour), [&] {
                doc_.ColourEvery(stride, last, colour);
                ref::ColourEvery(ref_, stride, last, colour);
            });
        } else if (roll < 96) {
            UserEdits();
        } else if (roll < 98) {
            Do("Undo", [&] {
                if (doc_.Undo() != history_.Undo(ref_)) describedWrong_ = "Undo had something to do, or not, unlike the history";
            });
        } else if (roll < 99) {
            Do("Redo", [&] {
                if (doc_.Redo() != history_.Redo(ref_)) describedWrong_ = "Redo had something to do, or not, unlike the history";
            });
        } else {
            Do("(lookups only)", [] {});
        }
    }

    // A few of the user's edits in a row, as keys make them: typing at the caret, Backspace and
    // Delete next to it, or a replaced selection; most of them join the step before.
    void UserEdits() {
        static const std::vector<EditKind> kinds = {EditKind::Typing, EditKind::Backspace, EditKind::Delete, EditKind::Other};
        const EditKind kind = rng_.Pick(kinds);
        for (auto k = rng_.Between(1, 4); k > 0; --k) {
            const Pos caret = doc_.Caret();
            Pos at = caret, removed = 0;
            std::string text;
            switch (kind) {
                case EditKind::Typing: text = SmallText(); break;
                case EditKind::Backspace: at = caret - 1, removed = 1; break;
                case EditKind::Delete: removed = rng_.Between(1, 2); break;
                case EditKind::Other:
                    at = doc_.SelStart(), removed = doc_.SelLength();
                    text = SmallText();
                    break;
            }
            Do(Str("Edit ", at, ' ', removed, " \"", Visible(text), "\" kind ", static_cast<int>(kind)), [&] {
                doc_.Edit(at, removed, text, kind);
                history_.Edit(ref_, at, removed, text, kind);
                ref::SetSelection(ref_, at + static_cast<Pos>(text.size()), at + static_cast<Pos>(text.size()));
                doc_.SetSelStart(std::clamp<Pos>(at, 0, doc_.Length()) + static_cast<Pos>(text.size()));
            });
        }
    }

    static std::string Describe(const LineSpan& s) { return Str('{', s.start, ',', s.end, ',', s.next, '}'); }

    // The run of one colour around random positions, inside random bounds (now and then beyond
    // the text), against a scan of the reference's colours.
    std::string CompareColourRuns() {
        const Pos length = ref_.Length();
        const auto colour = [&](Pos p) { return ref_.Colours()[static_cast<std::size_t>(p)]; };
        for (int k = static_cast<int>(rng_.Between(1, 4)); k > 0; --k) {
            const Pos lo = rng_.Percent(50) ? 0 : rng_.Between(-2, length);
            const Pos hi = rng_.Percent(50) ? length : rng_.Between(lo, length + 2);
            const Pos p = rng_.Between(lo - 1, hi);
            std::pair<Pos, Pos> want{p, p};
            if (p >= std::max<Pos>(lo, 0) && p < std::min(hi, length)) {
                want = {p, p + 1};
                while (want.first > std::max<Pos>(lo, 0) && colour(want.first - 1) == colour(p)) --want.first;
                while (want.second < std::min(hi, length) && colour(want.second) == colour(p)) ++want.second;
            }
            const auto got = doc_.ColourRun(p, lo, hi);
            if (got != want) return Str("ColourRun ", p, " in [", lo, ',', hi, ") is [", got.first, ',', got.second, "), expected [", want.first, ',', want.second, ')');
        }
        return {};
    }

    // The position-based lookups: the line at random positions, and walks forward and back from there.
    std::string CompareLinesByPosition(const std::vector<ref::Span>& lines, bool everyLine) {
        const auto fail = [&](const std::string& what) { return Str(what, "; expected lines ", DescribeLines(lines)); };
        for (int k = static_cast<int>(rng_.Between(1, everyLine ? 4 : 2)); k > 0; --k) {
            const Pos p = rng_.Between(-1, ref_.Length() + 1);
            const LineSpan got = doc_.LineAt(p);
            const ref::Span& want = lines[ref::LineIndexAt(lines, p)];
            if (!ref::SameSpan(got, want)) return fail(Str("LineAt ", p, " is ", Describe(got)));
            // A few steps each way, or to the end when every line is looked at.
            const int steps = everyLine ? static_cast<int>(lines.size()) : static_cast<int>(rng_.Between(0, 3));
            if (const auto m = ref::FirstWalkMismatch(doc_, lines, got, steps)) {
                return fail(Str(m->forward ? "NextLine of " : "PreviousLine of ", Describe(m->from), " is ", m->got ? Describe(*m->got) : "none"));
            }
        }
        return {};
    }

    // Lookups in random order: whatever the document caches must not show.
    std::string Compare(bool everyLine) {
        if (!describedWrong_.empty()) return describedWrong_;
        try {
            doc_.Check();
        } catch (const std::logic_error& e) {
            return Str("Check: ", e.what());
        }
        if (auto d = CompareSnapshots(); !d.empty()) return d;
        // The snapshots taken while it showed them hold them too.
        const auto held = std::count_if(snapshots_.begin(), snapshots_.end(), [&](const Snapshot& s) { return owner_ && s.pieces.Holds(owner_.get()); });
        if (owner_ && owner_.use_count() == 1 + held) return "the document let go of the shared bytes it was given";
        if (doc_.Text() != ref_.Text()) return Str("text \"", Visible(doc_.Text()), "\", expected \"", Visible(ref_.Text()), '"');
        for (Pos p = 0; p < ref_.Length(); ++p) {
            if (doc_.ColourAt(p) != ref_.Colours()[static_cast<std::size_t>(p)]) {
                return Str("colour at ", p, " is ", doc_.ColourAt(p), ", expected ", ref_.Colours()[static_cast<std::size_t>(p)]);
            }
        }
        if (auto d = CompareColourRuns(); !d.empty()) return d;
        if (doc_.SelStart() != ref_.SelStart() || doc_.SelLength() != ref_.SelLength()) {
            return Str("selection ", doc_.SelStart(), '+', doc_.SelLength(), ", expected ", ref_.SelStart(), '+', ref_.SelLength());
        }

        const std::vector<ref::Span> lines = ref_.Lines();
        const auto count = static_cast<Pos>(lines.size());
        // Half the time by position first, so that the numbered walk meets the wrap cache filled.
        const bool positionsFirst = rng_.Percent(50);
        if (positionsFirst) {
            if (auto d = CompareLinesByPosition(lines, everyLine); !d.empty()) return d;
        }
        std::vector<Pos> order;
        if (everyLine) {
            order.resize(static_cast<std::size_t>(count));
            std::iota(order.begin(), order.end(), Pos{0});
            for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[static_cast<std::size_t>(rng_.Next() % i)]);
        } else {
            for (int k = static_cast<int>(rng_.Between(0, 4)); k > 0; --k) order.push_back(rng_.Between(0, count + 1));
        }
        for (const Pos i : order) {
            const auto span = doc_.Line(i);
            if (i >= count) {
                if (span) return Str("line ", i, " exists, expected only ", count, " lines");
                continue;
            }
            if (!span) return Str("line ", i, " is missing; expected lines ", DescribeLines(lines));
            if (!ref::SameSpan(*span, lines[static_cast<std::size_t>(i)])) return Str("line ", i, " is ", Describe(*span), ", expected ", DescribeLines(lines));
        }
        if (doc_.Line(-1)) return "line -1 exists";
        if (everyLine || rng_.Percent(10)) {
            if (doc_.LineCount() != count) return Str("LineCount ", doc_.LineCount(), ", expected ", count, ": ", DescribeLines(lines));
            if (doc_.Line(count)) return Str("line ", count, " exists, expected only ", count, " lines");
        }
        for (int k = static_cast<int>(rng_.Between(0, everyLine ? 3 : 1)); k > 0; --k) {
            const Pos p = rng_.Between(-1, ref_.Length() + 1);
            if (doc_.LineFromPosition(p) != ref_.LineFromPosition(p)) {
                return Str("LineFromPosition ", p, " is ", doc_.LineFromPosition(p), ", expected ", ref_.LineFromPosition(p));
            }
        }
        if (!positionsFirst) {
            if (auto d = CompareLinesByPosition(lines, everyLine); !d.empty()) return d;
        }
        try {
            doc_.Check();  // the lookups filled the wrap cache
        } catch (const std::logic_error& e) {
            return Str("Check after the lookups: ", e.what());
        }
        return {};
    }

    std::uint64_t seed_;
    Rng rng_;
    bool longText_;
    bool everyLine_;
    bool fewBreaks_;
    FixedPitchMeasure fixed_;
    ProportionalMeasure proportional_;
    const Measure* measure_ = &fixed_;
    RichDocument doc_;
    ref::Document ref_;
    std::vector<std::string> log_;
    std::shared_ptr<const void> owner_;  // the shared bytes the document was last given, if any
    ref::EditHistory history_;
    std::vector<Snapshot> snapshots_;
    std::string describedWrong_;
};

// Report the first few differing sequences in full rather than hundreds of the same fault.
constexpr int kReportedFailures = 3;

void RunOperationSequences(std::uint64_t firstSeed, int sequences, int steps, bool longText) {
    int failures = 0;
    for (int i = 0; i < sequences && failures < kReportedFailures; ++i) {
        const std::uint64_t seed = firstSeed + static_cast<std::uint64_t>(i);
        // Half the sequences look at every line after every step, which keeps the document's
        // layout complete; the other half look at a few, leaving it partly laid out between edits.
        // A third of them measure characters unevenly, as a real font does. Half the long texts
        // have few breaks, so that a paragraph runs to hundreds of lines.
        OperationRun run(seed, longText, seed % 2 == 0, seed % 3 == 0, longText && seed % 4 < 2);
        const std::string failure = run.Go(steps);
        if (!failure.empty()) {
            ++failures;
            ADD_FAILURE() << failure;
        }
    }
}

TEST(Differential, DocumentOperationsOnShortTexts) { RunOperationSequences(1000, 3000, 100, false); }

TEST(Differential, DocumentOperationsOnTextsOfManyLines) { RunOperationSequences(5000, 60, 60, true); }

// ---------------------------------------------------------------------------------------------
// (b) The whole procedure

// The document must offer the bulk colouring, or the procedure would quietly take the plain loop
// on it too and the fast one would go unjudged; the plain view must not.
static_assert(ColoursEvery<RichDocument> && !ColoursEvery<PlainView>);

std::string RandomFile(Rng& rng) {
    const int roll = static_cast<int>(rng.Between(0, 99));
    const std::int64_t size = roll < 5 ? 0 : roll < 35 ? rng.Between(1, 10) : roll < 85 ? rng.Between(11, 80) : rng.Between(81, 400);
    std::string bytes = RandomText(rng, size);
    if (rng.Percent(60)) std::replace(bytes.begin(), bytes.end(), '\0', 'z');  // most files hold no zero byte
    return bytes;
}

std::string RandomWidthText(Rng& rng, std::int64_t size) {
    const int roll = static_cast<int>(rng.Between(0, 99));
    if (roll < 55) {
        const std::vector<std::int64_t> special = {0, 1, 2, 3, -1, -2, -3, size - 1, size, size + 1, -size, -size - 1, -size + 1,
                                                   2147483647, -2147483647 - 1, -2147483647, 2147483646};
        const std::int64_t value = rng.Percent(50) ? rng.Pick(special) : rng.Between(-size - 3, size + 3);
        return std::to_string(value);
    }
    if (roll < 70) {  // accepted forms other than a plain decimal
        const std::int64_t value = rng.Between(0, size + 3);
        char hex[32];
        std::snprintf(hex, sizeof hex, rng.Percent(50) ? "%llx" : "%llX", static_cast<unsigned long long>(value));
        static const std::vector<std::string> prefixes = {"$", "x", "X", "0x", "0X"};
        const std::string spaces(static_cast<std::size_t>(rng.Between(0, 3)), ' ');
        switch (rng.Between(0, 3)) {
            case 0: return Str(spaces, rng.Pick(prefixes), std::string(static_cast<std::size_t>(rng.Between(0, 10)), '0'), hex);
            case 1: return Str(spaces, '+', value);
            case 2: return Str(spaces, '-', std::string(static_cast<std::size_t>(rng.Between(0, 3)), '0'), value);
            default: return Str(spaces, std::string(static_cast<std::size_t>(rng.Between(0, 3)), '0'), value);
        }
    }
    if (roll < 82) {  // refused forms
        static const std::vector<std::string> refused = {"", " ", "2 ", "\t2", "-", "+", "$", "0x", "- 2", "+-2", "-$2", "$-2", "2.0", "1e2",
                                                         "2147483648", "-2147483649", "$100000000", "$FFFFFFFFF", "0x1g", "two"};
        return rng.Pick(refused);
    }
    // Short strings of the characters the accepted form is made of, in any order.
    static const std::string alphabet = " +-$xX0123456789aAfFg.";
    std::string s;
    for (std::int64_t k = rng.Between(0, 6); k > 0; --k) s += alphabet[static_cast<std::size_t>(rng.Between(0, static_cast<std::int64_t>(alphabet.size()) - 1))];
    return s;
}

int RandomColumns(Rng& rng) {
    const int roll = static_cast<int>(rng.Between(0, 99));
    if (roll < 40) return static_cast<int>(rng.Between(1, 6));
    if (roll < 80) return static_cast<int>(rng.Between(7, 30));
    if (roll < 90) return 20;
    return 1000;
}

// What the procedure left in the document, in the reference's terms; empty when it matches.
std::string Difference(RichDocument& doc, const testutil::Raised& raised, const ref::Outcome& expected, ref::CharWidthFn charWidth) {
    if (std::string outcome = ref::OutcomeDifference(doc, raised, expected); !outcome.empty()) return outcome;
    // The layout the view is left with is the one a fresh layout of its text gives, line by line
    // looked up by number (the reflow fuzz target walks them instead).
    const auto lines = ref::LayOut(expected.text, doc.LayoutWidth(), charWidth, doc.BlockSize());
    if (doc.LineCount() != static_cast<Pos>(lines.size())) return Str("LineCount ", doc.LineCount(), ", expected ", DescribeLines(lines));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto span = doc.Line(static_cast<Pos>(i));
        if (!span || !ref::SameSpan(*span, lines[i])) {
            return Str("line ", i, " differs; expected ", DescribeLines(lines));
        }
    }
    return {};
}

TEST(Differential, ProcedureOnRandomFilesWidthsAndViews) {
    testutil::TempDir dir;
    const std::string path = dir / "file";
    FixedPitchMeasure fixed;
    ProportionalMeasure proportional;
    int failures = 0;
    for (std::uint64_t seed = 1; seed <= 3000 && failures < kReportedFailures; ++seed) {
        Rng rng(seed * 7919);
        const std::string file = RandomFile(rng);
        const std::string widthText = RandomWidthText(rng, static_cast<std::int64_t>(file.size()));
        const int columns = RandomColumns(rng);
        const Pos blockSize = rng.Percent(50) ? rng.Between(4, 40) : ref::kBlockSize;
        dir.Write("file", file);

        // One run in four in a view that measures like a font.
        const bool uneven = seed % 4 == 0;
        const ref::Outcome expected =
            ref::RunProcedure(file, widthText, columns, RichDocument().DefaultColour(), uneven ? ProportionalWidth : ref::FixedPitchWidth, blockSize);
        for (const bool plain : {false, true}) {
            RichDocument doc;
            doc.SetLayout(uneven ? static_cast<const Measure*>(&proportional) : &fixed, columns);
            doc.SetBlockSize(blockSize);
            FixedPicker picker{path};
            const FixedEdit edit{widthText};
            const testutil::Raised raised = plain ? testutil::RaisedBy([&] {
                PlainView view{doc};
                RunReflow<fakes::CheckedStream>(view, picker, edit);
            })
                                                  : testutil::RaisedBy([&] { RunReflow<fakes::CheckedStream>(doc, picker, edit); });
            const std::string difference = Difference(doc, raised, expected, uneven ? ProportionalWidth : ref::FixedPitchWidth);
            if (!difference.empty()) {
                ++failures;
                ADD_FAILURE() << "seed " << seed << (plain ? " through the one-at-a-time operations" : " on the document") << ": file \""
                              << Visible(file) << "\", width \"" << Visible(widthText) << "\", view " << columns << (uneven ? " units, proportional" : " columns") << ", blocks of " << blockSize << ": " << difference;
                break;
            }
        }
    }
}

}  // namespace
