#include "view/Big5.h"

#include <QList>

#include "document/LineLayout.h"
#include <algorithm>

namespace bytefold {

Big5Codec::Big5Codec() : double_(65536, kUnknown) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        single_[static_cast<std::size_t>(b)] = DecodeAlone(&byte, 1);
    }
}

char32_t Big5Codec::Shown(QStringView decoded) {
    const QList<uint> codes = decoded.toUcs4();
    if (codes.size() != 1) return 0;
    const char32_t c = codes[0];
    // The replacement character, C1 controls and the private use area (the code page's
    // user-defined characters) have nothing to show.
    if (c == 0xFFFD || (c >= 0x80 && c < 0xA0) || (c >= 0xE000 && c <= 0xF8FF)) return 0;
    return c;
}

char32_t Big5Codec::DecodeAlone(const unsigned char* bytes, int length) {
    if (length == 1 && IsControl(bytes[0])) return ControlPicture(bytes[0]);
    // A fresh decoder: a lone lead byte must not leave state or an error behind.
    QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return length == 1 && bytes[0] < 0x80 ? bytes[0] : 0;
    const QString s = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(bytes), length));
    if (decoder.hasError() || s.isEmpty()) return 0;
    return Shown(s);
}

void Big5Codec::DecodeRow(unsigned char lead) const {
    if (!IsBig5Lead(lead)) return;
    // Each pair followed by LF, which no pair can swallow: the decoded text splits back into one
    // piece per pair, and a pair that does not decode spoils only its own piece.
    QByteArray bytes;
    std::vector<unsigned char> trails;
    for (int t = 0; t < 256; ++t) {
        if (!IsBig5Trail(static_cast<unsigned char>(t))) continue;
        trails.push_back(static_cast<unsigned char>(t));
        bytes += static_cast<char>(lead);
        bytes += static_cast<char>(t);
        bytes += '\n';
    }
    QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return;
    const QString text = decoder.decode(bytes);
    const QList<QStringView> pieces = QStringView(text).split(u'\n');
    if (pieces.size() != static_cast<qsizetype>(trails.size()) + 1) return;  // out of step: each pair alone, then
    for (std::size_t i = 0; i < trails.size(); ++i) {
        double_[static_cast<std::size_t>(lead) << 8 | trails[i]] = Shown(pieces[static_cast<qsizetype>(i)]);
    }
}

namespace {
constexpr std::size_t kEncodeBlock = std::size_t{1} << 16;  // UTF-16 units the encoder takes at a time

// Code page 950 bytes as Encode gives them: a 0 (what the encoder writes for a character outside
// the code page) becomes "?", and CR LF, a lone CR and a lone LF become CR LF. No byte of a
// double-byte character is 0, CR or LF, so this reads the bytes one at a time. At most two bytes
// come out for each UTF-16 unit that went in.
struct Big5Output {
    char* out;
    bool lfEnds = false;  // the last thing written was a CR, so an LF next is its partner
    void Bytes(const char* from, const char* to) {
        char* w = out;
        for (const char* p = from; p < to; ++p) {
            const char b = *p;
            if (b == '\n' && lfEnds) {
                lfEnds = false;
                continue;
            }
            lfEnds = b == '\r';
            if (b == '\r' || b == '\n') {
                *w++ = '\r';
                *w++ = '\n';
            } else {
                *w++ = b == 0 ? '?' : b;
            }
        }
        out = w;
    }
};
}  // namespace

std::string Big5Codec::Encode(QStringView text) const {
    std::string out(2 * static_cast<std::size_t>(text.size()), '\0');
    out.resize(static_cast<std::size_t>(EncodeInto(text, out.data()) - out.data()));
    return out;
}

char* Big5Codec::EncodeInto(QStringView text, char* out) const { return Big5Encoder().Encode(text, false, out); }

struct Big5Encoder::State {
    QStringEncoder encoder{Big5Codec::kCodePage, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInvalidToNull};
    Big5Output write{nullptr};
    std::string scratch;
    char16_t pending = 0;  // a high surrogate at a part's end, waiting for its partner

    // Encodes text that holds no U+0000, U+2028 or U+2029 and splits no surrogate pair.
    void Plain(QStringView part) {
        if (encoder.isValid()) {
            scratch.resize(static_cast<std::size_t>(encoder.requiredSpace(part.size())));
            write.Bytes(scratch.data(), encoder.appendToBuffer(scratch.data(), part));
        } else {  // no code page here: ASCII alone
            scratch.clear();
            for (const char32_t c : part.toUcs4()) scratch += c < 0x80 ? static_cast<char>(c) : '\0';
            write.Bytes(scratch.data(), scratch.data() + scratch.size());
        }
    }
};

Big5Encoder::Big5Encoder() : state_(std::make_unique<State>()) {}
Big5Encoder::~Big5Encoder() = default;

char* Big5Encoder::Encode(QStringView text, bool more, char* out) {
    State& s = *state_;
    s.write.out = out;
    std::size_t i = 0;
    const auto size = static_cast<std::size_t>(text.size());
    if (s.pending != 0) {
        // The pair the last part's end split, whole again; a lone one is encoded as it would be.
        const char16_t pair[2] = {s.pending, size > 0 ? text[0].unicode() : char16_t{0}};
        const bool joined = size > 0 && QChar::isLowSurrogate(pair[1]);
        if (joined || !more || size > 0) {
            s.pending = 0;
            s.Plain(QStringView(pair, joined ? 2 : 1));
            i = joined ? 1 : 0;
        }
    }
    while (i < size) {
        const char16_t u = text[static_cast<qsizetype>(i)].unicode();
        // What the encoder cannot be given: U+0000 (its 0 would read as "outside the code page"),
        // and the Unicode line and paragraph separators (line breaks here, not characters).
        if (u == 0 || u == 0x2028 || u == 0x2029) {
            if (u == 0) {
                *s.write.out++ = '\0';
            } else {
                *s.write.out++ = '\r';
                *s.write.out++ = '\n';
            }
            s.write.lfEnds = false;
            ++i;
            continue;
        }
        std::size_t end = std::min(size, i + kEncodeBlock);
        if (QChar::isHighSurrogate(text[static_cast<qsizetype>(end - 1)].unicode()) && (end < size || more)) --end;  // a pair stays whole
        if (end == i) {
            if (end + 1 == size) {  // the part ends in half a pair: the next part has the rest
                s.pending = text[static_cast<qsizetype>(i)].unicode();
                break;
            }
            end = i + 1;
        }
        for (std::size_t j = i; j < end; ++j) {
            const char16_t v = text[static_cast<qsizetype>(j)].unicode();
            if (v == 0 || v == 0x2028 || v == 0x2029) {
                end = j;
                break;
            }
        }
        s.Plain(text.sliced(static_cast<qsizetype>(i), static_cast<qsizetype>(end - i)));
        i = end;
    }
    return s.write.out;
}

namespace {
// Walks the bytes as the clipboard reads them and hands each character to put(c); the rules are
// DecodeInto's.
template <class Put>
std::size_t DecodeEach(const Big5Codec& codec, std::string_view bytes, bool more, Put&& put) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    const auto at = [&](std::int64_t q) { return static_cast<unsigned char>(bytes[static_cast<std::size_t>(q)]); };
    std::int64_t p = 0;
    while (p < n) {
        const unsigned char b = at(p);
        if (b >= 0x20 && b < 0x7F) {  // printable ASCII is itself
            put(b);
            ++p;
            continue;
        }
        if (more && p + 1 == n && (b == '\r' || IsBig5Lead(b))) break;  // it may pair with what comes next
        if (IsBreakByte(b)) {
            put(U'\n');
            p += BreakLength(b, at, p, n);
            continue;
        }
        const int len = UnitLength(at, p, n);
        if (len == 1 && Big5Codec::IsControl(b)) {
            put(b);  // the clipboard gets the control byte itself, not its picture
        } else {
            const unsigned char unit[2] = {b, len == 2 ? at(p + 1) : static_cast<unsigned char>(0)};
            codec.Copied(unit, len, [&](char32_t c, int) { put(c); });
        }
        p += len;
    }
    return static_cast<std::size_t>(p);
}
}  // namespace

std::size_t Big5Codec::DecodeInto(std::string_view bytes, bool more, QChar*& out) const {
    // Straight into memory, not a character at a time through QString's appends: a whole view
    // may be copied, a hundred MiB or more.
    QChar* write = out;
    const std::size_t taken = DecodeEach(*this, bytes, more, [&write](char32_t c) {
        if (c < 0x10000) {
            *write++ = QChar(static_cast<char16_t>(c));
        } else {  // a surrogate pair, only ever for a double-byte character: two bytes, two units
            *write++ = QChar(QChar::highSurrogate(c));
            *write++ = QChar(QChar::lowSurrogate(c));
        }
    });
    out = write;
    return taken;
}

std::size_t Big5Codec::DecodeUtf8Into(std::string_view bytes, bool more, char*& out) const {
    // At most three bytes for each byte: a placeholder per byte, or a character of up to four for a pair.
    char* write = out;
    const std::size_t taken = DecodeEach(*this, bytes, more, [&write](char32_t c) {
        if (c < 0x80) {
            *write++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *write++ = static_cast<char>(0xC0 | c >> 6);
            *write++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *write++ = static_cast<char>(0xE0 | c >> 12);
            *write++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *write++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *write++ = static_cast<char>(0xF0 | c >> 18);
            *write++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *write++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *write++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    });
    out = write;
    return taken;
}

}  // namespace bytefold
