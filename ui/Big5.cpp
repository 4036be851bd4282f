#include "ui/Big5.h"

#include <QList>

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
    if (length == 1 && bytes[0] < 0x20) return 0x2400 + bytes[0];  // control pictures: a tab or an escape stays visible
    if (length == 1 && bytes[0] == 0x7F) return 0x2421;
    // A fresh decoder: a lone lead byte must not leave state or an error behind.
    QStringDecoder decoder("windows-950", QStringConverter::Flag::Stateless);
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
    QStringDecoder decoder("windows-950", QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return;
    const QString text = decoder.decode(bytes);
    const QList<QStringView> pieces = QStringView(text).split(u'\n');
    if (pieces.size() != static_cast<qsizetype>(trails.size()) + 1) return;  // out of step: each pair alone, then
    for (std::size_t i = 0; i < trails.size(); ++i) {
        double_[static_cast<std::size_t>(lead) << 8 | trails[i]] = Shown(pieces[static_cast<qsizetype>(i)]);
    }
}

std::string Big5Codec::Encode(const QString& text) const {
    std::string out;
    const QList<uint> codes = text.toUcs4();
    for (std::size_t i = 0; i < static_cast<std::size_t>(codes.size()); ++i) {
        const char32_t c = codes[static_cast<qsizetype>(i)];
        if (c == '\r' || c == '\n' || c == 0x2029 || c == 0x2028) {
            if (c == '\r' && i + 1 < static_cast<std::size_t>(codes.size()) && codes[static_cast<qsizetype>(i + 1)] == '\n') ++i;
            out += "\r\n";
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        QStringEncoder encoder("windows-950", QStringConverter::Flag::Stateless);
        const QByteArray bytes = encoder.encode(QString::fromUcs4(&c, 1));
        if (encoder.hasError() || bytes.isEmpty() || !encoder.isValid()) {
            out += '?';
        } else {
            out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    }
    return out;
}

std::size_t Big5Codec::DecodeInto(std::string_view bytes, bool more, QChar*& out) const {
    // Straight into memory, not a character at a time through QString's appends: a whole view
    // may be copied, a hundred MiB or more.
    const auto n = static_cast<std::int64_t>(bytes.size());
    const auto at = [&](std::int64_t q) { return static_cast<unsigned char>(bytes[static_cast<std::size_t>(q)]); };
    QChar* write = out;
    std::int64_t p = 0;
    while (p < n) {
        const unsigned char b = at(p);
        if (b >= 0x20 && b < 0x7F) {  // printable ASCII is itself
            *write++ = QChar(b);
            ++p;
            continue;
        }
        if (more && p + 1 == n && (b == '\r' || IsBig5Lead(b))) break;  // it may pair with what comes next
        if (b == '\r' || b == '\n') {
            *write++ = QChar('\n');
            p += (b == '\r' && p + 1 < n && at(p + 1) == '\n') ? 2 : 1;
            continue;
        }
        const int len = UnitLength(at, p, n);
        const unsigned char unit[2] = {b, len == 2 ? at(p + 1) : static_cast<unsigned char>(0)};
        char32_t c = Decode(unit, len);
        if (c >= 0x2400 && c < 0x2422 && len == 1) c = b;  // the clipboard gets the control byte itself
        if (c == 0) {
            for (int i = 0; i < len; ++i) *write++ = QChar(static_cast<char16_t>(kPlaceholder));
        } else if (c < 0x10000) {
            *write++ = QChar(static_cast<char16_t>(c));
        } else {  // a surrogate pair, only ever for a double-byte character: two bytes, two units
            *write++ = QChar(QChar::highSurrogate(c));
            *write++ = QChar(QChar::lowSurrogate(c));
        }
        p += len;
    }
    out = write;
    return static_cast<std::size_t>(p);
}

}  // namespace bytefold
