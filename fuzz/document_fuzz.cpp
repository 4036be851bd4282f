// The document against the plain reference model: a sequence of operations read from the input
// (plain, shared and chunk texts, edits on them, typing runs, selections, colours), text, colours,
// selection and the document's own checks compared after every step, displayed lines through the
// lookups by number and by position the input asks for (so the layout cache is met half filled)
// or, in the input's other mode, all of them after every step. A client listening to the change
// notices keeps a copy of text and colours, which must match too: a view repaints from those
// notices alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ReferenceExtras.h"
#include "core/ChunkText.h"
#include "document/RichDocument.h"

namespace {

using namespace bytefold;
namespace ref = bytefold::reference;

// The abort is what makes the fuzzer record the input as a failure; `detail` is a position, a line
// number or a count, as the caller chooses.
[[noreturn]] void Finding(const char* what, std::int64_t detail = 0) {
    std::fprintf(stderr, "document disagrees with the reference: %s (%lld)\n", what, static_cast<long long>(detail));
    std::abort();
}

// What a view knows: only what the notices told it.
class Shadow final : public DocumentClient {
public:
    // The copy starts empty, so the shadow has to be registered while the document is still empty:
    // it has no other way to learn of earlier text.
    explicit Shadow(const RichDocument& doc) : doc_(doc) {}
    void OnTextReplaced(Pos at, Pos removed, Pos inserted) override {
        // Measured against the copy, which still holds the text from before the change.
        if (at < 0 || removed < 0 || inserted < 0 || at + removed > static_cast<Pos>(text_.size())) Finding("a text notice out of range", at);
        // The notice carries only lengths; the new bytes are read back from the document, which
        // must therefore have made the change before it sends the notice.
        text_.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), doc_.TextRange(at, inserted));
        // Kept one colour per byte: with 5 bytes, a notice of 1 removed and 3 inserted at 2 leaves
        // 4 colours, then 7. The zeros only make room and are overwritten by the loop below.
        colours_.erase(colours_.begin() + at, colours_.begin() + at + removed);
        colours_.insert(colours_.begin() + at, static_cast<std::size_t>(inserted), 0);
        for (Pos p = at; p < at + inserted; ++p) colours_[static_cast<std::size_t>(p)] = doc_.ColourAt(p);
    }
    void OnColoursChanged(Pos from, Pos to) override {
        // The range is half open, so `to` may equal the length, and an empty range passes.
        if (from < 0 || to > static_cast<Pos>(colours_.size()) || from > to) Finding("a colour notice out of range", from);
        for (Pos p = from; p < to; ++p) colours_[static_cast<std::size_t>(p)] = doc_.ColourAt(p);
    }
    const std::string& Text() const { return text_; }
    const std::vector<TColor>& Colours() const { return colours_; }

private:
    const RichDocument& doc_;
    std::string text_;
    std::vector<TColor> colours_;
};

// Lines that do not exist are part of the test: for a number before the first or past the last,
// both sides must answer with nothing.
void CheckLine(RichDocument& doc, const ref::Document& model, Pos line) {
    const std::optional<LineSpan> got = doc.Line(line);
    const std::optional<ref::Span> want = model.Line(line);
    if (got.has_value() != want.has_value()) Finding("whether a line exists", line);
    if (got && (got->start != want->start || got->end != want->end || got->next != want->next)) Finding("a line's span", line);
}

void CheckAllLines(RichDocument& doc, const ref::Document& model) {
    const auto lines = model.Lines();
    for (Pos i = 0; i < static_cast<Pos>(lines.size()); ++i) {
        const std::optional<LineSpan> got = doc.Line(i);
        const ref::Span& want = lines[static_cast<std::size_t>(i)];
        if (!got || got->start != want.start || got->end != want.end || got->next != want.next) Finding("a line's span", i);
    }
    // One past the last must be refused, and the count is asked for separately, since it could
    // disagree with the lookups even when each line matches.
    if (doc.Line(static_cast<Pos>(lines.size()))) Finding("a line after the last");
    if (doc.LineCount() != static_cast<Pos>(lines.size())) Finding("the line count", doc.LineCount());
}

// The line at p, then a few steps forward and back from it.
void CheckByPosition(const RichDocument& doc, const ref::Document& model, Pos p, int steps) {
    const auto lines = model.Lines();
    const LineSpan at = doc.LineAt(p);
    // p may lie outside the text, so the document and LineIndexAt must also agree on which line
    // such a position belongs to.
    if (!ref::SameSpan(at, lines[ref::LineIndexAt(lines, p)])) Finding("the line at a position", p);
    if (const auto m = ref::FirstWalkMismatch(doc, lines, at, steps)) {
        Finding(m->forward ? "the line after a line" : "the line before a line", m->from.start);
    }
}

// Bytes held by a shared owner, as a loaded file is.
SharedText Share(std::string bytes) {
    // The string sits on the heap and stays put while the pointer to it is copied, so the view
    // remains valid as long as one owner is left.
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    return {std::string_view(*owner), owner};
}

void CheckState(const RichDocument& doc, const ref::Document& model, const Shadow& shadow) {
    try {
        // The document's own check goes first, so that a broken structure is reported in its own
        // words rather than as some difference in text or colour that follows from it.
        doc.Check();
    } catch (const std::logic_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Finding("the document's own check");
    }
    // Must come before the colours: once the texts are equal, each position below the model's
    // length exists in the document too.
    if (doc.Text() != model.Text()) Finding("the text");
    for (Pos p = 0; p < model.Length(); ++p) {
        if (doc.ColourAt(p) != model.Colours()[static_cast<std::size_t>(p)]) Finding("a colour", p);
    }
    if (doc.SelStart() != model.SelStart() || doc.SelLength() != model.SelLength()) Finding("the selection", doc.SelStart());
    // The caret is held only to its range here, not to a value from the model.
    if (doc.Caret() < 0 || doc.Caret() > doc.Length()) Finding("the caret", doc.Caret());
    // Equal text also means the shadow has a colour for each position the loop reads, as its text
    // and colours grow and shrink together.
    if (shadow.Text() != model.Text()) Finding("the text as the notices told it");
    for (Pos p = 0; p < model.Length(); ++p) {
        if (shadow.Colours()[static_cast<std::size_t>(p)] != model.Colours()[static_cast<std::size_t>(p)]) Finding("a colour as the notices told it", p);
    }
}

}  // namespace

// The first byte chooses the checking mode, the second the block size, and then each round takes
// one byte for the operation and more for its arguments. Document, model, shadow and history are
// made anew for each input, so a finding can be repeated from its bytes alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool everyLineEveryStep = in.Byte() & 1;

    // Declared before the document, and so destroyed after it: case 11 hands it their addresses.
    FixedPitchMeasure fixed;
    MeasuredFixedPitch measured;
    RichDocument doc;
    Shadow shadow(doc);
    doc.AddClient(&shadow);
    // The model takes its default colour and width from the document, so that both start from the
    // same state.
    ref::Document model(doc.DefaultColour(), doc.LayoutWidth());
    // Blocks of a few bytes, so that their cuts fall inside the short texts a fuzzer makes.
    const Pos blockSize = 4 + in.Byte() % 29;
    doc.SetBlockSize(blockSize);
    model.SetBlockSize(blockSize);

    static const TColor kColours[] = {clBlue, clRed, clWindowText, 0x00123456, clBlack};
    const auto colour = [&] { return kColours[in.Byte() % 5]; };
    // A position or count near the text, now and then far outside it.
    const auto near = [&](Pos extra) -> Pos {
        // For a length of 10 and an extra of 1 the remainder is by 14, giving -2 to 11: a little
        // before the start up to just past the end. The bytes 254 and 255 give values that do not
        // fit in 32 bits.
        const std::uint8_t b = in.Byte();
        if (b == 255) return Pos{1} << 40;
        if (b == 254) return -(Pos{1} << 40);
        return static_cast<Pos>(b) % (model.Length() + extra + 3) - 2;
    };
    // For a length of 10 this gives -1 to 12, so numbers before the first line come up, and often
    // ones past the last.
    const auto nearLine = [&] { return static_cast<Pos>(in.Byte()) % (model.Length() + 4) - 1; };
    std::shared_ptr<const void> owner;  // the shared bytes the document was last given, while it shows some
    ref::EditHistory history;
    static const EditKind kKinds[] = {EditKind::Typing, EditKind::Backspace, EditKind::Delete, EditKind::Other};

    while (!in.Empty()) {
        const std::uint8_t op = in.Byte() % 24;
        // Every change but the user's own edits forgets what Undo could take back; lookups and
        // selections do not.
        if (op <= 4 || op == 8 || op == 9 || op == 10 || op == 15 || op == 18 || op == 20) history.Clear();
        // The document is expected to forget at the same operations, so an Undo straight after one
        // of them must find nothing on either side. Case 8 counts as well, though it changes only
        // colours.
        switch (op) {
            case 0: {
                // Here and below, arguments are drawn into locals first: both sides then get the
                // same values, and the bytes are consumed in a fixed order.
                const std::string text = in.Text(48);
                doc.SetText(text);
                model.SetText(text);
                owner.reset();
                break;
            }
            case 1: {
                const Pos line = nearLine();
                const std::string text = in.Text(12);
                doc.ReplaceLine(line, text);
                model.ReplaceLine(line, text);
                break;
            }
            case 2: {
                const Pos at = near(1);
                const std::string text = in.Text(12);
                doc.Insert(at, text);
                // The model has one editing operation; an insertion is a replacement of nothing,
                // and the erasure below a replacement by nothing.
                model.Replace(at, 0, text);
                break;
            }
            case 3: {
                const Pos at = near(1);
                const Pos count = near(1);
                doc.Erase(at, count);
                model.Replace(at, count, {});
                break;
            }
            case 4: {
                const Pos at = near(1);
                // The count may be negative or reach past the end, so both sides must limit it in
                // the same way.
                const Pos count = near(1);
                const std::string text = in.Text(12);
                doc.Replace(at, count, text);
                model.Replace(at, count, text);
                break;
            }
            case 5: {
                const Pos p = near(2);
                doc.SetSelStart(p);
                model.SetSelStart(p);
                break;
            }
            case 6: {
                const Pos n = near(2);
                doc.SetSelLength(n);
                model.SetSelLength(n);
                break;
            }
            case 7: {
                const Pos anchor = near(2);
                const Pos caret = near(2);
                doc.SetSelection(anchor, caret);
                ref::SetSelection(model, anchor, caret);
                break;
            }
            case 8: {
                const TColor c = colour();
                doc.SetSelColour(c);
                model.SetSelColour(c);
                break;
            }
            case 9: {
                // The stride starts at 1, so a step of zero is not tried here.
                const Pos stride = in.Between(1, 12);
                const Pos last = near(4);
                const TColor c = colour();
                doc.ColourEvery(stride, last, c);
                ref::ColourEvery(model, stride, last, c);
                break;
            }
            case 10: {
                // The chunks of a source, as many as the input says: widths of 0 and below, and
                // counts past the source's end, included.
                const SharedText source = Share(in.Text(40));
                const Pos width = in.Between(-2, 12);
                const Pos count = in.Between(0, 40);
                const ChunkText chunks{source, width, count};
                doc.SetText(chunks);
                // The reference builds the chunks from the bytes by itself, which tests the text
                // and length that ChunkText states as well as what the document makes of it.
                const std::string expected = ref::Chunks(source.bytes, width, count);
                if (chunks.ToString() != expected || chunks.Length() != static_cast<Pos>(expected.size())) Finding("the chunk text's own description");
                model.SetText(expected);
                // With no width, no count or no source the result is empty and the document has
                // nothing to hold on to, so no share is expected of it.
                owner = width > 0 && count > 0 && !source.bytes.empty() ? source.owner : nullptr;
                break;
            }
            case 11: {
                const int width = static_cast<int>(in.Between(-1, 40));
                // The model is told the width but not which measure was chosen, so both measures
                // must lead to the same lines. The cast gives the two pointers a common type for
                // the conditional.
                doc.SetLayout(in.Byte() & 1 ? static_cast<const Measure*>(&measured) : &fixed, width);
                model.SetViewWidth(width);
                // Changing the block size here, with text already in place, makes the document
                // cope with new cuts in the middle of a run.
                if (in.Byte() & 1) {
                    const Pos size = 4 + in.Byte() % 29;
                    doc.SetBlockSize(size);
                    model.SetBlockSize(size);
                }
                break;
            }
            case 12:
                CheckLine(doc, model, nearLine());
                break;
            case 13:
                if (doc.LineCount() != static_cast<Pos>(model.Lines().size())) Finding("the line count", doc.LineCount());
                break;
            case 14: {
                const Pos p = near(2);
                if (doc.LineFromPosition(p) != model.LineFromPosition(p)) Finding("the line of a position", p);
                break;
            }
            case 15:
                doc.Clear();
                model.Clear();
                owner.reset();
                break;
            case 16: {
                const Pos line = nearLine();
                const auto span = model.Line(line);
                // A line that does not exist reads as empty text, and what lies between `end` and
                // `next` is not part of the line's text.
                const std::string want = span ? model.Text().substr(static_cast<std::size_t>(span->start), static_cast<std::size_t>(span->end - span->start)) : "";
                if (doc.LineText(line) != want) Finding("a line's text", line);
                break;
            }
            case 17:
                CheckAllLines(doc, model);
                break;
            case 18: {
                const SharedText shared = Share(in.Text(48));
                doc.SetText(shared);
                // The local share ends with this case, leaving `owner` and whatever the document
                // keeps.
                model.SetText(shared.bytes);
                owner = shared.bytes.empty() ? nullptr : shared.owner;
                break;
            }
            case 19:
                CheckByPosition(doc, model, near(2), static_cast<int>(in.Between(0, 8)));
                break;
            case 20: {
                // Keystrokes, each typed where the last one went.
                Pos at = near(1);
                for (Pos k = in.Between(1, 8); k > 0; --k) {
                    const std::string key = in.Text(1);
                    doc.Insert(at, key);
                    model.Replace(at, 0, key);
                    // The model has already grown, so its length less the key's size is the length
                    // before the key, the furthest place it can have gone in. With 10 bytes, a
                    // position of 12 and a key of 2, the key went in at 10 and the next goes to
                    // 12.
                    at = std::clamp<Pos>(at, 0, model.Length() - static_cast<Pos>(key.size())) + static_cast<Pos>(key.size());
                }
                break;
            }
            case 21: {
                // The user's edits: typing goes where the caret is, so that runs of it join.
                const EditKind kind = kKinds[in.Byte() % 4];
                const Pos at = in.Byte() & 1 ? doc.Caret() : near(1);
                // The remainder keeps its sign in C++, so this gives -2 to 3 and negative counts
                // are tried too. Typing removes nothing, and in the line below Backspace and
                // Delete insert nothing.
                const Pos removed = kind == EditKind::Typing ? 0 : near(1) % 4;
                const std::string text = kind == EditKind::Backspace || kind == EditKind::Delete ? "" : in.Text(4);
                doc.Edit(at, removed, text, kind);
                // This applies the edit to the model as well as recording it, so the model must
                // not be changed separately.
                history.Edit(model, at, removed, text, kind);
                break;
            }
            case 22: {
                const bool done = doc.Undo();
                // The model's undo runs inside the comparison; whether the restored text, colours
                // and selection match is left to CheckState after the switch. Redo works likewise.
                if (done != history.Undo(model)) Finding("whether there was something to undo");
                break;
            }
            case 23: {
                const bool done = doc.Redo();
                if (done != history.Redo(model)) Finding("whether there was something to redo");
                break;
            }
        }
        // A count of 1 means only this function still holds the bytes. Edits leave `owner` set, so
        // the document must keep its share through them, until a case that gives it other text or
        // clears it.
        if (owner && owner.use_count() == 1) Finding("the document let go of the shared bytes it shows");
        CheckState(doc, model, shadow);
        if (everyLineEveryStep) {
            CheckAllLines(doc, model);
            // Starting in the middle with a step count far above the number of lines in a short
            // text lets the walk run to both ends.
            CheckByPosition(doc, model, model.Length() / 2, 1 << 20);
        }
    }
    // In the mode without full checks some lines may never have been asked for, so the whole
    // layout is compared at least once, even for an input with no operations.
    CheckAllLines(doc, model);
    CheckByPosition(doc, model, 0, 1 << 20);
    CheckState(doc, model, shadow);  // the lookups filled the layout cache
    // The shadow is destroyed before the document, so it has to be taken off the list of clients
    // first.
    doc.RemoveClient(&shadow);
    return 0;
}
