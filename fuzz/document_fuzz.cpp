// The document against the plain reference model: a sequence of operations read from the input,
// text, colours and selection compared after every step, displayed lines through the lookups the
// input asks for (so the layout cache is met half filled) or, in the input's other mode, all of
// them after every step. A client listening to the change notices keeps a copy of text and
// colours, which must match too: a view repaints from those notices alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ReferenceExtras.h"
#include "document/RichDocument.h"

namespace {

using namespace bytefold;
namespace ref = bytefold::reference;

[[noreturn]] void Finding(const char* what, std::int64_t detail = 0) {
    std::fprintf(stderr, "document disagrees with the reference: %s (%lld)\n", what, static_cast<long long>(detail));
    std::abort();
}

// Same widths as the fixed pitch, but the layout may not take the shortcuts it allows.
class MeasuredFixedPitch final : public Measure {
public:
    int CharWidth(const unsigned char*, int length) const override { return length; }
};

// What a view knows: only what the notices told it.
class Shadow final : public DocumentClient {
public:
    explicit Shadow(const RichDocument& doc) : doc_(doc) {}
    void OnTextReplaced(Pos at, Pos removed, Pos inserted) override {
        if (at < 0 || removed < 0 || inserted < 0 || at + removed > static_cast<Pos>(text_.size())) Finding("a text notice out of range", at);
        text_.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), doc_.TextRange(at, inserted));
        colours_.erase(colours_.begin() + at, colours_.begin() + at + removed);
        colours_.insert(colours_.begin() + at, static_cast<std::size_t>(inserted), 0);
        for (Pos p = at; p < at + inserted; ++p) colours_[static_cast<std::size_t>(p)] = doc_.ColourAt(p);
    }
    void OnColoursChanged(Pos from, Pos to) override {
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
    if (doc.Line(static_cast<Pos>(lines.size()))) Finding("a line after the last");
    if (doc.LineCount() != static_cast<Pos>(lines.size())) Finding("the line count", doc.LineCount());
}

void CheckState(const RichDocument& doc, const ref::Document& model, const Shadow& shadow) {
    if (doc.Text() != model.Text()) Finding("the text");
    for (Pos p = 0; p < model.Length(); ++p) {
        if (doc.ColourAt(p) != model.Colours()[static_cast<std::size_t>(p)]) Finding("a colour", p);
    }
    if (doc.SelStart() != model.SelStart() || doc.SelLength() != model.SelLength()) Finding("the selection", doc.SelStart());
    if (doc.Caret() < 0 || doc.Caret() > doc.Length()) Finding("the caret", doc.Caret());
    if (shadow.Text() != model.Text()) Finding("the text as the notices told it");
    for (Pos p = 0; p < model.Length(); ++p) {
        if (shadow.Colours()[static_cast<std::size_t>(p)] != model.Colours()[static_cast<std::size_t>(p)]) Finding("a colour as the notices told it", p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool everyLineEveryStep = in.Byte() & 1;

    FixedPitchMeasure fixed;
    MeasuredFixedPitch measured;
    RichDocument doc;
    Shadow shadow(doc);
    doc.AddClient(&shadow);
    ref::Document model(doc.DefaultColour(), doc.LayoutWidth());

    static const TColor kColours[] = {clBlue, clRed, clWindowText, 0x00123456, clBlack};
    const auto colour = [&] { return kColours[in.Byte() % 5]; };
    // A position or count near the text, now and then far outside it.
    const auto near = [&](Pos extra) -> Pos {
        const std::uint8_t b = in.Byte();
        if (b == 255) return Pos{1} << 40;
        if (b == 254) return -(Pos{1} << 40);
        return static_cast<Pos>(b) % (model.Length() + extra + 3) - 2;
    };
    const auto nearLine = [&] { return static_cast<Pos>(in.Byte()) % (model.Length() + 4) - 1; };

    while (!in.Empty()) {
        switch (in.Byte() % 18) {
            case 0: {
                const std::string text = in.Text(48);
                doc.SetText(text);
                model.SetText(text);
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
                const Pos stride = in.Between(1, 12);
                const Pos last = near(4);
                const TColor c = colour();
                doc.ColourEvery(stride, last, c);
                ref::ColourEvery(model, stride, last, c);
                break;
            }
            case 10: {
                const Pos first = nearLine();
                const Pos count = in.Between(-1, 40);
                const std::string text = in.Text(40);
                const Pos firstIndex = in.Between(-3, static_cast<std::int64_t>(text.size()) + 3);
                const Pos width = in.Between(-2, 12);
                const Pos done = doc.ReplaceLines(first, count, RichDocument::Slices{text, firstIndex, width});
                if (done < 0 || done > (count < 0 ? 0 : count)) Finding("the count of lines replaced in one sweep", done);
                ref::ReplaceLines(model, first, done, text, firstIndex, width);
                break;
            }
            case 11: {
                const int width = static_cast<int>(in.Between(-1, 40));
                doc.SetLayout(in.Byte() & 1 ? static_cast<const Measure*>(&measured) : &fixed, width);
                model.SetViewWidth(width);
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
                break;
            case 16: {
                const Pos line = nearLine();
                const auto span = model.Line(line);
                const std::string want = span ? model.Text().substr(static_cast<std::size_t>(span->start), static_cast<std::size_t>(span->end - span->start)) : "";
                if (doc.LineText(line) != want) Finding("a line's text", line);
                break;
            }
            case 17:
                CheckAllLines(doc, model);
                break;
        }
        CheckState(doc, model, shadow);
        if (everyLineEveryStep) CheckAllLines(doc, model);
    }
    CheckAllLines(doc, model);
    doc.RemoveClient(&shadow);
    return 0;
}
