// The click procedure: load the chosen file, show it, re-break it into chunk lines and colour them.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiString.h"
#include "core/Convert.h"
#include "core/Exceptions.h"
#include "core/Graphics.h"
#include "core/MemoryStream.h"

namespace bytefold {

// What the procedure needs of the text view. Positions count one per byte, so a CR LF is two.
template <class V>
concept ReflowView = requires(V& v, std::string_view text, std::int64_t i, TColor colour) {
    v.Clear();
    v.SetText(text);
    { v.Length() } -> std::convertible_to<std::int64_t>;
    v.ReplaceLine(i, text);  // nothing when line i does not exist
    v.SetSelStart(i);
    v.SetSelLength(i);
    v.SetSelColour(colour);
};

// A view may also offer a bulk form of a run of line replacements at its end, with the same result.
template <class V>
concept ReplacesLines = requires(V& v, std::int64_t i, std::string_view text) {
    { v.ReplaceLines(i, i, typename V::Slices{text, i, i}) } -> std::convertible_to<std::int64_t>;
};

// ... and a bulk form of the colouring loop: select [p, p + 1) and colour it, for p = 0, stride, ...
template <class V>
concept ColoursEvery = requires(V& v, std::int64_t n, TColor colour) {
    v.ColourEvery(n, n, colour);
};

template <class D>
concept FilePicker = requires(D& d) {
    { d.Execute() } -> std::convertible_to<bool>;
    { d.FileName() } -> std::convertible_to<std::string>;
};

template <class E>
concept TextField = requires(const E& e) {
    { e.Text() } -> std::convertible_to<std::string_view>;
};

template <class S>
concept LoadableStream = requires(S& s, const std::string& name) {
    s.LoadFromFile(name);
    { s.Size() } -> std::convertible_to<std::int32_t>;
    { s.Memory() } -> std::convertible_to<const void*>;
};

// Runs once per click. Every failure leaves as an Exception; the stream is released on every exit.
template <class Stream = TMemoryStream, ReflowView View, FilePicker Dialog, TextField Edit>
    requires LoadableStream<Stream>
void RunReflow(View& richEdit, Dialog& openDialog, const Edit& edit) {
    richEdit.Clear();                                           // 1
    if (!openDialog.Execute()) return;                          // 2
    const auto stream = std::make_unique<Stream>();             // 3
    stream->LoadFromFile(std::string(openDialog.FileName()));
    const std::int32_t size = stream->Size();                   // 4
    const std::int32_t width = StrToInt(edit.Text());           // 5
    // 6: the bytes up to the first zero. The stream outlives every use, so its memory serves
    // as the source's own: a big file is not copied once more.
    const std::string_view source = AnsiString::UpToZero(stream->Memory(), static_cast<std::size_t>(size));
    richEdit.SetText(source);                                   // 7

    if (width >= size) {                                        // 8
        richEdit.SetSelStart(0);
        richEdit.SetSelLength(size);
        richEdit.SetSelColour(clRed);
        return;                                                 // 12: the stream goes with its owner
    }

    if (width == 0) throw EDivByZero(std::string(messages::DivisionByZero));  // 9
    const std::int64_t n = size / width;  // truncates toward zero; size >= 0, so no overflow

    // 10: n + 1 passes, counted in 64 bits (n may be the largest 32-bit value).
    const auto chunk = [&](std::int64_t i) { return AnsiString::Part(source, std::int64_t{width} * i + 1, width); };
    std::string line;
    for (std::int64_t i = 0; i <= n; ++i) {
        if constexpr (ReplacesLines<View>) {
            // The passes in one sweep, as far as the view can tell they come out the same.
            i += richEdit.ReplaceLines(i, n + 1 - i, typename View::Slices{source, std::int64_t{width} * i + 1, width});
            if (i > n) break;
        }
        line.assign(chunk(i));
        line += "\r\n";
        richEdit.ReplaceLine(i, line);
    }

    // 11: positions p in [0, L] with p mod (width + 2) == 0, that is every |width + 2|-th one.
    const std::int64_t length = richEdit.Length();
    const std::int64_t step = std::int64_t{width} + 2;  // 64 bits: width + 2 may pass the 32-bit range
    if (step == 0) throw EDivByZero(std::string(messages::DivisionByZero));  // at p = 0
    const std::int64_t stride = step < 0 ? -step : step;
    if constexpr (ColoursEvery<View>) {
        richEdit.ColourEvery(stride, length, clBlue);
        return;
    }
    for (std::int64_t p = 0; p <= length; p += stride) {
        richEdit.SetSelStart(p);
        richEdit.SetSelLength(1);
        richEdit.SetSelColour(clBlue);
    }
}                                                               // 12

}  // namespace bytefold
