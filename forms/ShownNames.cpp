#include "forms/ShownNames.h"

#include <QStringDecoder>

#include "document/Measure.h"
#include "view/Big5.h"

namespace bytefold {

bool IsUtf8(std::string_view bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !utf8.hasError();
}

QString Big5Reading(std::string_view bytes) {
    static const Big5Codec codec;  // the GUI thread's; it caches what it has decoded
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t p = 0; p < n;) {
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

QString ShownName(std::string_view bytes) {
    if (IsUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString shown = Big5Reading(bytes);
    shown.append(QStringView(kBig5Mark));
    return shown;
}

QString ShownPath(std::string_view path) {
    QString out;
    for (std::size_t from = 0;;) {
        const std::size_t slash = path.find('/', from);
        out += ShownName(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) return out;
        out += QLatin1Char('/');
        from = slash + 1;
    }
}

}  // namespace bytefold
