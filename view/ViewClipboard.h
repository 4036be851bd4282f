// The view's side of the clipboard: what a copy offers, converted only when a program asks for it,
// and the text conversions a copy and a paste go through.
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "document/PieceTable.h"

namespace bytefold {

class Big5Codec;

// The type under which a copy offers its bytes as they are, for a paste into a bytefold view:
// bytes that do not decode survive it, and nothing is decoded or encoded on the way.
inline constexpr char kBytesMimeType[] = "application/x-bytefold-bytes";

// The forms a copy's text is handed out in: UTF-8; UTF-16 in this machine's byte order after a
// byte order mark (what `iconv -t UTF-16` writes); Latin-1, "?" for each UTF-16 unit it cannot
// hold (Qt's own conversion for STRING); the bytes themselves.
enum class TextForm { Utf8, Utf16, Latin1, Bytes };

// The X11 targets a copy answers, in the order Qt lists them under TARGETS, with the form each
// reads in. Those that are `formats` are also the copy's formats (QMimeData's), in this order: Qt
// answers the others, UTF8_STRING, STRING and TEXT, from text/plain itself.
struct ClipboardTarget {
    const char* name;
    TextForm form;
    bool format;
};
inline constexpr ClipboardTarget kClipboardTargets[] = {
    {"text/plain", TextForm::Utf8, true},
    {"UTF8_STRING", TextForm::Utf8, false},
    {"STRING", TextForm::Latin1, false},
    {"TEXT", TextForm::Latin1, false},  // Qt answers it as Latin-1 under the type TEXT
    {"text/plain;charset=utf-8", TextForm::Utf8, true},
    {"text/plain;charset=utf-16", TextForm::Utf16, true},
    // Latin-1 is compound text before its first escape: the part of it Latin-1 readers get.
    {"COMPOUND_TEXT", TextForm::Latin1, true},
    {kBytesMimeType, TextForm::Bytes, true},
};

// The form another program reads a type in; none for a type that is not a copy's.
std::optional<TextForm> FormOf(const QString& type);

// The bytes [from, to) of a text as clipboard text (line breaks as "\n", a byte that does not
// decode as U+FFFD), as UTF-16 for this program or in a form for others. Either is converted a
// block at a time, so the bytes are never all held a second time.
QString ClipboardText(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec);
QByteArray ClipboardBytes(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec, TextForm form);

// [from, to) of a text read a block at a time: the one walk every conversion of a copy takes. The
// reader says how much of each block it took; the next block starts there, so a converter may
// leave a last byte that may join the next one (a lead byte, a CR) for the next block.
class BlockCursor {
public:
    BlockCursor(const PieceTable& text, Pos from, Pos to, Pos block);
    // The next block's bytes, valid until the next call.
    std::string_view Next();
    // Whether bytes of the text follow the block last read.
    bool More() const { return more_; }
    void Take(Pos n) { at_ += n; }
    bool Done() const { return at_ >= to_; }
    Pos Left() const { return to_ - at_; }

private:
    const PieceTable& text_;
    Pos at_, to_, block_;
    bool more_ = false;
    std::string bytes_;
};

// The same text handed out a block at a time, each converted when it is asked for: what a program
// reading a big copy gets while it reads, with never more than one block held.
class TextBlocks {
public:
    // Reads [from, to) of `text`, which must outlive it; `block` bytes of the text a call at most.
    TextBlocks(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec, TextForm form, Pos block);
    // The next block's text (empty once every byte is converted: a block that converts to nothing
    // is skipped, not handed out).
    std::string Next();
    bool Done() const { return blocks_.Done(); }
    Pos Left() const { return blocks_.Left(); }
    // The most bytes a block of the text can become: a block is sized so one fits a property change.
    static constexpr Pos kMostPerByte = 3;

private:
    const Big5Codec& codec_;
    TextForm form_;
    BlockCursor blocks_;
    bool started_ = false;
    std::u16string units_;
};

// The bytes of this program's clipboard offer (a copy, or a view's primary selection) as pieces of
// their own, kept valid whatever the view does next; false for another program's offer.
bool SnapshotOffer(const QMimeData* offer, PieceTable& bytes);

// What Ctrl+C puts on the clipboard: the selected bytes as pieces over the view's buffers, which
// it keeps alive, so copying costs the same for a byte and for gigabytes and stays true to the
// moment of the copy whatever the view does next (edits, a new run). A program that asks for
// text gets it converted then.
class CopiedBytes final : public QMimeData {
public:
    CopiedBytes(const PieceTable& text, Pos from, Pos count);
    ~CopiedBytes() override;

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;
    const PieceTable& Bytes() const { return bytes_; }

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override;

private:
    PieceTable bytes_;
    mutable std::unique_ptr<Big5Codec> codec_;  // made at the first request: opening the code page is not free
};

// What the clipboard (or the primary selection) holds now, where this program can hold it: its own
// offer on Wayland, Qt's clipboard's elsewhere. WithdrawOffer gives up the program's own.
const QMimeData* OfferNow(QClipboard::Mode mode);
void WithdrawOffer(QClipboard::Mode mode);

// The formats a view offers its bytes in, text first.
QStringList ViewClipboardFormats();

// The bytes a paste inserts, in memory of their own that is written once: no zero fill before
// (a paste may be gigabytes), huge pages where the kernel has them.
struct BigFreer {
    std::size_t capacity = 0;
    void operator()(char* p) const;
};

class PasteBuffer {
public:
    PasteBuffer() = default;
    explicit PasteBuffer(std::size_t capacity);  // raises EOutOfMemory when it cannot be had
    char* Data() { return data_.get(); }
    void SetSize(std::size_t size) { size_ = size; }
    std::string_view View() const { return {data_.get(), size_}; }
    // The bytes as a piece of their own, for a paste to insert as it is.
    SharedPieces Share() &&;

private:
    std::unique_ptr<char, BigFreer> data_;
    std::size_t size_ = 0;
};

}  // namespace bytefold
