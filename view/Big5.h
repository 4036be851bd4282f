// The view's reading of document bytes as Traditional Chinese text (Windows code page 950),
// through Qt's ICU-backed decoder, with what it learns cached per character code.
#pragma once

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/Measure.h"

namespace bytefold {

// Big5Codec::Encode's conversion of a text that arrives in parts (a paste read from another
// program a block at a time): a CR LF, or a surrogate pair, split between two parts comes out as
// it would whole.
class Big5Encoder {
public:
    Big5Encoder();
    ~Big5Encoder();
    Big5Encoder(const Big5Encoder&) = delete;
    Big5Encoder& operator=(const Big5Encoder&) = delete;
    // Writes the part's bytes at `out`, which has room for two bytes per UTF-16 unit and two
    // more; returns the end. With `more`, a high surrogate at the part's end waits for the next.
    char* Encode(QStringView part, bool more, char* out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Big5Codec {
public:
    // The code page's name, as the converters know it.
    static constexpr char kCodePage[] = "windows-950";

    Big5Codec();

    // The one character that a unit of the document (a byte, or a lead and trail byte) shows as,
    // or 0 when it does not decode to something printable. Control bytes show as their symbols.
    char32_t Decode(const unsigned char* bytes, int length) const {
        if (length == 1) return single_[bytes[0]];
        char32_t& c = double_[static_cast<std::size_t>(bytes[0]) << 8 | bytes[1]];
        if (c == kUnknown) DecodeRow(bytes[0]);
        if (c == kUnknown) c = DecodeAlone(bytes, length);
        return c;
    }
    // Each character as code page 950 bytes, "?" for one outside it; every line break becomes CR LF.
    // One encoder for the whole text, a block at a time: a paste may be a hundred MiB.
    std::string Encode(QStringView text) const;
    // The same written at `out`, which has room for two bytes per UTF-16 unit; returns the end.
    char* EncodeInto(QStringView text, char* out) const;
    // The bytes as Unicode text for the clipboard (line breaks as "\n", a byte that does not
    // decode as kReplacementCharacter), written at `out`, which has room for one UTF-16 unit per byte and is
    // advanced; returns how many bytes it took. With `more`, a last byte that may join the next
    // one (a lead byte, a CR) is left for the next call, so a text can be decoded a block at a time.
    std::size_t DecodeInto(std::string_view bytes, bool more, QChar*& out) const;
    // The same text as UTF-8, what other programs read from the clipboard: `out` has room for
    // three bytes per byte.
    std::size_t DecodeUtf8Into(std::string_view bytes, bool more, char*& out) const;

    // What the screen draws for each byte that does not decode (the file dialog's names show it too).
    static constexpr char32_t kPlaceholder = 0xFFFD;
    // What another program reading a copy gets for each such byte: Unicode's replacement
    // character, whatever the screen draws.
    static constexpr char32_t kReplacementCharacter = 0xFFFD;
    // What a unit shows: put(c, 0) with its character, or put(kPlaceholder, i) for each of its
    // bytes i when it has none.
    template <class Put>
    void Shown(const unsigned char* unit, int length, Put&& put) const {
        Each(unit, length, kPlaceholder, put);
    }
    // What a unit is in a copy another program reads: as Shown, with kReplacementCharacter.
    template <class Put>
    void Copied(const unsigned char* unit, int length, Put&& put) const {
        Each(unit, length, kReplacementCharacter, put);
    }
    // The control bytes, which show as the Unicode pictures of them (a TAB or an ESC stays
    // visible) and are themselves again on the clipboard.
    static constexpr bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }
    static constexpr char32_t ControlPicture(unsigned char b) { return b == 0x7F ? 0x2421 : 0x2400 + b; }
    // One unit decoded on its own, with a decoder of its own: what Decode must agree with.
    static char32_t DecodeAlone(const unsigned char* bytes, int length);

private:
    template <class Put>
    void Each(const unsigned char* unit, int length, char32_t undecoded, Put&& put) const {
        const char32_t c = Decode(unit, length);
        if (c != 0) return put(c, 0);
        for (int i = 0; i < length; ++i) put(undecoded, i);
    }

    static constexpr char32_t kUnknown = 0xFFFFFFFF;
    // Every pair with this lead byte and a trail byte, decoded in one call: opening the code page
    // costs far more than decoding a character, and a paint meets a page of new characters.
    void DecodeRow(unsigned char lead) const;
    static char32_t Shown(QStringView decoded);
    std::array<char32_t, 256> single_{};
    mutable std::vector<char32_t> double_;
};

}  // namespace bytefold
