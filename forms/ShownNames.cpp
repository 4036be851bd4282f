/*
 * Turns the bytes of file names into text for display. ShownName decides for one name: bytes that
 * pass IsUtf8 are decoded as they stand, the rest go through Big5Reading and get the mark.
 * ShownPath cuts a path at its slashes and sends each part through ShownName, so one path may hold
 * names of both kinds.
 */
#include "forms/ShownNames.h"

#include "document/Measure.h"
#include "view/Big5.h"

namespace bytefold {

bool IsUtf8(std::string_view bytes) {
    // Strict, as a decoder that keeps every byte would read it: no overlong forms, no surrogates,
    // nothing past U+10FFFF.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;  // the bounds of the byte after the lead
        // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. The narrowed
        // second byte refuses E0 80 80 (overlong) and ED A0 80 (U+D800).
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so p[1] and the bytes after it are read only when the whole
        // sequence fits.
        if (end - p <= more || p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += more + 1;
    }
    return true;
}

QString Big5Reading(std::string_view bytes) {
    static const Big5Codec codec;  // the GUI thread's; it caches what it has decoded
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t p = 0; p < n;) {
        // A lead with no trail after it goes alone: A4 40 is one step of 2, A4 2E two steps of 1.
        const int length = IsBig5Lead(at[p]) && p + 1 < n && IsBig5Trail(at[p + 1]) ? 2 : 1;
        codec.Shown(at + p, length, [&out](char32_t c, int) {
            if (c < 0x10000) {
                out += QChar(static_cast<char16_t>(c));
            } else {
                out += QChar(QChar::highSurrogate(c));
                out += QChar(QChar::lowSurrogate(c));
            }
        });
        p += static_cast<std::size_t>(length);
    }
    return out;
}

QString ShownName(std::string_view bytes, QString* unmarked) {
    const bool utf8 = IsUtf8(bytes);
    QString shown = utf8 ? QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())) : Big5Reading(bytes);
    if (unmarked) *unmarked = shown;
    if (!utf8) shown.append(QStringView(kBig5Mark));
    return shown;
}

QString ShownPath(std::string_view path) {
    QString out;
    for (std::size_t from = 0;;) {
        // 2F is no Big5 trail byte, so a cut here never splits a pair. "/a" gives an empty part,
        // then "a".
        const std::size_t slash = path.find('/', from);
        out += ShownName(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) return out;
        out += QLatin1Char('/');
        from = slash + 1;
    }
}

}  // namespace bytefold
