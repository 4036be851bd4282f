// A slow, plain model of the text view and of the click procedure, to judge the fast ones by.
//
// Written from the rules, not from the document code: the whole text in a std::string, one
// colour per byte in a vector, and every displayed line laid out again from scratch whenever it
// is asked for. Header-only and standard library only, so that tests and fuzz targets share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Outcome.h"

namespace bytefold::reference {

using Colour = std::int32_t;
inline constexpr Colour kBlue = 0x00FF0000;
inline constexpr Colour kRed = 0x000000FF;

// One displayed line: its characters are [start, end); the next line starts at next (-1: last line).
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t next = -1;
    friend bool operator==(const Span&, const Span&) = default;
};

inline bool IsBig5LeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline bool IsBig5TrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// How wide one character is: bytes points at one byte, or at a Big5 lead and trail (length 2).
using CharWidthFn = int (*)(const unsigned char* bytes, int length);
// The fixed pitch: a single-byte character is one unit, a double-byte one two.
inline int FixedPitchWidth(const unsigned char*, int length) { return length; }

// The view cuts a long paragraph every this many bytes of the text, unless a test sets another size.
inline constexpr std::int64_t kBlockSize = std::int64_t{1} << 15;

// All displayed lines of `text` in a view `viewWidth` units wide, characters as wide as charWidth
// says. First the text is cut into paragraphs at its breaks (CR LF, lone LF, lone CR). A paragraph
// that has run for a whole block by a multiple of blockSize is cut into segments there: the cut is
// where the characters, paired from a quarter block before that multiple, first reach or pass it
// (no cut where that is the paragraph's end). Each segment is cut into characters from its own
// start, and filled greedily, going back to just after the last space on the line when the next
// character does not fit; a segment's last line ends at the segment's end.
inline std::vector<Span> LayOut(std::string_view text, int viewWidth, CharWidthFn charWidth = FixedPitchWidth,
                                std::int64_t blockSize = kBlockSize) {
    struct Char {
        std::int64_t at;
        int width;
        bool space;
    };
    const auto size = static_cast<std::int64_t>(text.size());
    const auto byte = [&](std::int64_t q) { return static_cast<unsigned char>(text[static_cast<std::size_t>(q)]); };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Whether a character starting at q, in a stretch that ends at `end`, is a Big5 pair.
    const auto isPair = [&](std::int64_t q, std::int64_t end) {
        return IsBig5LeadByte(byte(q)) && q + 1 < end && IsBig5TrailByte(byte(q + 1));
    };

    std::vector<Span> lines;
    std::vector<Char> chars;
    std::int64_t paragraph = 0;
    for (;;) {
        std::int64_t stop = paragraph;  // where the paragraph's break starts, or the end of the text
        while (stop < size && byte(stop) != '\r' && byte(stop) != '\n') ++stop;
        const bool last = stop == size;
        const std::int64_t afterBreak = last ? -1 : (byte(stop) == '\r' && stop + 1 < size && byte(stop + 1) == '\n' ? stop + 2 : stop + 1);

        std::vector<std::int64_t> bounds{paragraph};
        for (std::int64_t point = (paragraph / blockSize + 1) * blockSize; point < stop; point += blockSize) {
            if (point - blockSize < paragraph) continue;  // the paragraph has not run a whole block yet
            std::int64_t q = point - blockSize / 4;
            while (q < point) q += isPair(q, stop) ? 2 : 1;
            if (q < stop) bounds.push_back(q);
        }
        bounds.push_back(stop);

        for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
            const std::int64_t from = bounds[s], to = bounds[s + 1];
            const std::int64_t after = to == stop ? afterBreak : to;
            chars.clear();
            for (std::int64_t q = from; q < to;) {
                const int length = isPair(q, to) ? 2 : 1;
                chars.push_back({q, charWidth(bytes + q, length), length == 1 && byte(q) == ' '});
                q += length;
            }
            if (chars.empty()) lines.push_back({from, to, after});
            for (std::size_t i = 0; i < chars.size();) {
                std::size_t j = i;
                std::int64_t used = 0;
                while (j < chars.size() && (j == i || used + chars[j].width <= viewWidth)) used += chars[j++].width;
                if (j < chars.size()) {  // the segment goes on: end after the line's last space, if any
                    for (std::size_t k = j; k > i; --k) {
                        if (chars[k - 1].space) {
                            j = k;
                            break;
                        }
                    }
                }
                if (j < chars.size()) {
                    lines.push_back({chars[i].at, chars[j].at, chars[j].at});
                } else {
                    lines.push_back({chars[i].at, to, after});
                }
                i = j;
            }
        }

        if (last) break;
        paragraph = afterBreak;
    }
    return lines;
}

// The text view: bytes, a colour per byte, a selection.
class Document {
public:
    explicit Document(Colour defaultColour, int viewWidth = 20, CharWidthFn charWidth = FixedPitchWidth)
        : defaultColour_(defaultColour), viewWidth_(viewWidth), charWidth_(charWidth) {}

    const std::string& Text() const { return text_; }
    const std::vector<Colour>& Colours() const { return colours_; }
    std::int64_t Length() const { return static_cast<std::int64_t>(text_.size()); }
    std::int64_t SelStart() const { return selStart_; }
    std::int64_t SelLength() const { return selEnd_ - selStart_; }
    int ViewWidth() const { return viewWidth_; }
    void SetViewWidth(int viewWidth) { viewWidth_ = viewWidth; }
    void SetCharWidth(CharWidthFn charWidth) { charWidth_ = charWidth; }
    CharWidthFn CharWidth() const { return charWidth_; }

    std::vector<Span> Lines() const { return LayOut(text_, viewWidth_, charWidth_, blockSize_); }
    void SetBlockSize(std::int64_t size) { blockSize_ = size; }
    std::int64_t BlockSize() const { return blockSize_; }

    std::optional<Span> Line(std::int64_t line) const {
        const auto lines = Lines();
        if (line < 0 || line >= static_cast<std::int64_t>(lines.size())) return std::nullopt;
        return lines[static_cast<std::size_t>(line)];
    }

    // The line that holds position p (clamped to the text): the last one starting at or before it.
    std::int64_t LineFromPosition(std::int64_t p) const {
        p = std::clamp<std::int64_t>(p, 0, Length());
        const auto lines = Lines();
        std::int64_t found = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].start <= p) found = static_cast<std::int64_t>(i);
        }
        return found;
    }

    void Clear() { SetText({}); }

    void SetText(std::string_view text) {
        text_.assign(text);
        colours_.assign(text.size(), defaultColour_);
        selStart_ = selEnd_ = 0;
    }

    // New bytes take the colour of the byte before them; at the very start, that of the first
    // byte kept after them; in an emptied text, the default.
    void Replace(std::int64_t at, std::int64_t removed, std::string_view text) {
        at = std::clamp<std::int64_t>(at, 0, Length());
        removed = std::clamp<std::int64_t>(removed, 0, Length() - at);
        Colour colour = defaultColour_;
        if (at > 0) {
            colour = colours_[static_cast<std::size_t>(at - 1)];
        } else if (removed < Length()) {
            colour = colours_[static_cast<std::size_t>(removed)];
        }
        const auto inserted = static_cast<std::int64_t>(text.size());
        text_.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), text);
        colours_.erase(colours_.begin() + at, colours_.begin() + at + removed);
        colours_.insert(colours_.begin() + at, text.size(), colour);
        // Selection ends follow the text they sit in; inside the replaced bytes they go after the new ones.
        const auto follow = [&](std::int64_t p) {
            if (p < at) return p;
            if (p >= at + removed) return p - removed + inserted;
            return at + inserted;
        };
        selStart_ = follow(selStart_);
        selEnd_ = follow(selEnd_);
    }

    void ReplaceLine(std::int64_t line, std::string_view text) {
        if (const auto span = Line(line)) Replace(span->start, span->end - span->start, text);
    }

    void SetSelStart(std::int64_t p) { selStart_ = selEnd_ = std::clamp<std::int64_t>(p, 0, Length()); }
    void SetSelLength(std::int64_t n) { selEnd_ = selStart_ + std::clamp<std::int64_t>(n, 0, Length() - selStart_); }
    void SetSelColour(Colour colour) {
        for (std::int64_t p = selStart_; p < selEnd_; ++p) colours_[static_cast<std::size_t>(p)] = colour;
    }

private:
    Colour defaultColour_;
    int viewWidth_;
    CharWidthFn charWidth_;
    std::int64_t blockSize_ = kBlockSize;
    std::string text_;
    std::vector<Colour> colours_;
    std::int64_t selStart_ = 0;
    std::int64_t selEnd_ = 0;
};

// The chunk-width text as a signed 32-bit integer, or nothing when it is not in the accepted form:
// leading spaces; then a decimal with an optional sign right before its digits, or one of the
// hex prefixes "$", "x", "X", "0x", "0X" with no sign; nothing after the last digit.
inline std::optional<std::int32_t> ParseWidth(std::string_view text) {
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at);
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return 10 + (c - 'a');
        if (c >= 'A' && c <= 'F') return 10 + (c - 'A');
        return -1;
    };

    std::size_t prefix = 0;
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        prefix = 2;
    } else if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        prefix = 1;
    }
    if (prefix > 0) {
        const std::string_view digits = rest.substr(prefix);
        if (digits.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            if (hexValue(c) < 0) return std::nullopt;
            if (value > 0x0FFFFFFFu) return std::nullopt;  // one more digit would not fit 32 bits
            value = value * 16 + static_cast<std::uint64_t>(hexValue(c));
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    std::string_view digits = rest;
    if (rest[0] == '-' || rest[0] == '+') {
        negative = rest[0] == '-';
        digits = rest.substr(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), std::int64_t{1} << 40);  // saturate, no overflow
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// "Part of a text": from 1-based index on, at most count bytes; empty for an index below 1 or
// beyond the length, or a negative count.
inline std::string Part(std::string_view text, std::int64_t index, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (index < 1 || index > length || count < 0) return {};
    return std::string(text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(std::min(count, length - index + 1))));
}

// The chunks 0 .. count - 1 of a text, each followed by CR LF: chunk k is the part from 1-based
// index width * k + 1, at most width bytes, so it is empty past the text's end and for a width
// of 0 or below.
inline std::string Chunks(std::string_view text, std::int64_t width, std::int64_t count) {
    std::string out;
    for (std::int64_t k = 0; k < count; ++k) out += Part(text, width * k + 1, width) + "\r\n";
    return out;
}

// What a run of the procedure leaves, in the form every test judges a run by.
using testutil::Outcome;

// The click procedure, step by step, for a file that was picked and loaded, a chunk-width text,
// and a view of the given width and measure. The file is `fileBytes` followed by zero bytes up to
// `size` bytes in all (a sparse file past 2 GiB: its text ends where its hole starts). The view's
// layout only matters to a negative width, whose one pass replaces displayed line 0.
inline Outcome RunProcedureSized(std::string_view fileBytes, std::int64_t size, std::string_view widthText, int viewWidth,
                                 Colour defaultColour, CharWidthFn charWidth = FixedPitchWidth, std::int64_t blockSize = kBlockSize) {
    Document view(defaultColour, viewWidth, charWidth);
    view.SetBlockSize(blockSize);
    Outcome out;
    const auto finish = [&](std::string errorClass, std::string message) {
        out.raised = {std::move(errorClass), std::move(message)};
        out.text = view.Text();
        out.colours = testutil::ColourRunsOf(view.Length(), [&view](std::int64_t p) { return view.Colours()[static_cast<std::size_t>(p)]; },
                                             defaultColour);
        return out;
    };

    view.Clear();                                                         // the dialog answered and the file loaded
    const std::optional<std::int32_t> parsed = ParseWidth(widthText);
    if (!parsed) return finish("EConvertError", "'" + std::string(widthText) + "' is not a valid integer value");
    const std::int32_t width = *parsed;
    const std::string source(fileBytes.substr(0, std::min(fileBytes.size(), fileBytes.find('\0'))));  // a hole adds only zeros
    view.SetText(source);

    if (width >= size) {                                                  // nothing to re-break: all red
        view.SetSelStart(0);
        view.SetSelLength(size);
        view.SetSelColour(kRed);
        return finish({}, {});
    }
    if (width == 0) return finish("EDivByZero", "Division by zero");
    const std::int64_t n = size / width;                                  // truncates toward zero, in 64 bits
    if (width > 0) {
        view.SetText(Chunks(source, width, std::int64_t{n} + 1));         // the whole text becomes the chunks
    } else {
        // n <= 0: one pass at most, over displayed line 0's characters (its break stays).
        for (std::int64_t i = 0; i <= n; ++i) view.ReplaceLine(i, Part(source, std::int64_t{width} * i + 1, width) + "\r\n");
    }
    const std::int64_t length = view.Length();                            // every (width + 2)-th position blue
    const std::int64_t modulus = std::int64_t{width} + 2;
    for (std::int64_t p = 0; p <= length; ++p) {
        if (modulus == 0) return finish("EDivByZero", "Division by zero");
        if (p % modulus == 0) {
            view.SetSelStart(p);
            view.SetSelLength(1);
            view.SetSelColour(kBlue);
        }
    }
    return finish({}, {});
}

// The same for a file of exactly these bytes.
inline Outcome RunProcedure(std::string_view fileBytes, std::string_view widthText, int viewWidth, Colour defaultColour,
                            CharWidthFn charWidth = FixedPitchWidth, std::int64_t blockSize = kBlockSize) {
    return RunProcedureSized(fileBytes, static_cast<std::int64_t>(fileBytes.size()), widthText, viewWidth, defaultColour, charWidth, blockSize);
}

}  // namespace bytefold::reference
