// The click procedure: load the chosen file, show it, re-break it into chunk lines and colour them.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/ChunkText.h"
#include "core/Convert.h"
#include "core/Exceptions.h"
#include "core/Graphics.h"
#include "core/MemoryStream.h"

namespace bytefold {

// What the procedure needs of the text view. Positions count one per byte, so a CR LF is two.
// The view takes the file's text as shared bytes and the re-broken text as chunks of them: a view
// may keep both without a copy.
template <class V>
concept ReflowView = requires(V& v, const SharedText& text, const ChunkText& chunks, std::string_view line, std::int64_t i, TColor colour) {
    v.Clear();
    v.SetText(text);
    v.SetText(chunks);
    { v.Length() } -> std::convertible_to<std::int64_t>;
    v.ReplaceLine(i, line);  // nothing when line i does not exist
    v.SetSelStart(i);
    v.SetSelLength(i);
    v.SetSelColour(colour);
};

// A view may also offer a bulk form of the colouring loop: select [p, p + 1) and colour it, for
// p = 0, stride, ... up to and including last, with the same result.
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
    { s.Size() } -> std::convertible_to<std::int64_t>;
    { s.Memory() } -> std::convertible_to<const void*>;
    { s.Share() } -> std::convertible_to<std::shared_ptr<const void>>;
    { s.BytesBeforeZero() } -> std::convertible_to<std::int64_t>;
};

// Runs once per click. Every failure leaves as an Exception; the stream is released on every exit.
template <class Stream = TMemoryStream, ReflowView View, FilePicker Dialog, TextField Edit>
    requires LoadableStream<Stream>
void RunReflow(View& richEdit, Dialog& openDialog, const Edit& edit) {
    // Start from an empty view, and stop quietly when the user cancels the dialog.
    richEdit.Clear();
    if (!openDialog.Execute()) return;

    // The whole file, and the width typed: a file that cannot be had or a width that does not
    // convert leaves the view empty.
    const auto stream = std::make_unique<Stream>();
    stream->LoadFromFile(std::string(openDialog.FileName()));
    // The size is 64-bit: a file may pass 2 GiB, while the width is what was typed, 32-bit.
    const std::int64_t size = stream->Size();
    const std::int32_t width = StrToInt(edit.Text());

    // The text is the file's bytes up to its first zero byte, shared with the view, never copied.
    const SharedText source{{static_cast<const char*>(stream->Memory()), static_cast<std::size_t>(stream->BytesBeforeZero())}, stream->Share()};
    richEdit.SetText(source);

    // Nothing to re-break when the width is not smaller than the file: all of it red. (Never
    // past 2^31 - 1 bytes, which no width reaches.)
    if (width >= size) {
        richEdit.SetSelStart(0);
        richEdit.SetSelLength(size);
        richEdit.SetSelColour(clRed);
        return;
    }

    if (width == 0) throw EDivByZero(std::string(messages::DivisionByZero));
    const std::int64_t n = size / width;  // truncates toward zero; size >= 0 and |width| >= 1, so no overflow

    if (width > 0) {
        // The view's whole text becomes the chunks 0..n in order, each followed by CR LF, whatever
        // the file holds and however the view wraps them.
        richEdit.SetText(ChunkText{source, width, n + 1});
    } else {
        // A negative width makes n + 1 passes over the view's displayed lines, which is at most
        // one: when the width's magnitude passes the size, line 0 becomes a bare CR LF.
        const ChunkText chunks{source, width, n + 1};
        for (std::int64_t i = 0; i <= n; ++i) richEdit.ReplaceLine(i, std::string(chunks.Chunk(i)) + "\r\n");
    }

    // Mark every (width + 2)-th position from 0 to the text's length blue: the first byte of
    // each chunk while the chunks are whole. width + 2 is taken in 64 bits, where it cannot
    // overflow, and a step of 0 is the division by zero the loop would meet at position 0.
    const std::int64_t length = richEdit.Length();
    const std::int64_t step = std::int64_t{width} + 2;
    if (step == 0) throw EDivByZero(std::string(messages::DivisionByZero));
    const std::int64_t stride = step < 0 ? -step : step;
    if constexpr (ColoursEvery<View>) {
        richEdit.ColourEvery(stride, length, clBlue);
    } else {
        for (std::int64_t p = 0; p <= length; p += stride) {
            richEdit.SetSelStart(p);
            richEdit.SetSelLength(1);
            richEdit.SetSelColour(clBlue);
        }
    }
}

}  // namespace bytefold
