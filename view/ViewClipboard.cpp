#include "view/Big5.h"
#include "view/ViewClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "core/BigAlloc.h"
#include "core/Exceptions.h"
#include "view/RichView.h"
#include "view/SelectionFetch.h"
#include "view/SelectionStream.h"
#include "view/WaylandSelection.h"

namespace bytefold {

namespace {

constexpr Pos kConvertBlock = Pos{1} << 20;  // bytes converted at a time

void Clamp(const PieceTable& text, Pos& from, Pos& to) {
    from = std::clamp<Pos>(from, 0, text.Length());
    to = std::clamp<Pos>(to, from, text.Length());
}

// The bytes themselves, for a paste into a bytefold view of another process.
QByteArray RawBytes(const PieceTable& text, Pos from, Pos to) {
    QByteArray out(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    text.CopyOut(from, to - from, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QVariant Convert(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec, const QString& type, QMetaType metaType) {
    const std::optional<TextForm> form = FormOf(type);
    if (!form) return {};
    if (*form == TextForm::Bytes) return RawBytes(text, from, to);
    // Qt asks for a string for this program's own use, for bytes when another program asks.
    if (metaType.id() == QMetaType::QString && *form == TextForm::Utf8) return ClipboardText(text, from, to, codec);
    return ClipboardBytes(text, from, to, codec, *form);
}

// The primary selection, converted only when another program asks for it: selecting all of a big
// view must not decode it on every move of the mouse. It is the view's current selection, read
// from the view at the time of asking.
class PrimarySelection final : public QMimeData {
public:
    explicit PrimarySelection(RichView* view) : view_(view) {}
    QStringList formats() const override { return ViewClipboardFormats(); }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }
    RichView* View() const { return view_; }

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        if (!view_) return {};
        auto [from, to] = view_->PrimaryRange();
        const PieceTable& text = view_->Document().Pieces();
        Clamp(text, from, to);
        return Convert(text, from, to, view_->Codec(), type, metaType);
    }

private:
    QPointer<RichView> view_;
};

}  // namespace

std::optional<TextForm> FormOf(const QString& type) {
    for (const ClipboardTarget& target : kClipboardTargets) {
        if (type == QLatin1String(target.name)) return target.form;
    }
    return std::nullopt;
}

const QMimeData* OfferNow(QClipboard::Mode mode) {
    if (wayland::Serves(mode)) return wayland::OwnOffer(mode);
    QClipboard* clipboard = QGuiApplication::clipboard();
    return mode == QClipboard::Clipboard || clipboard->supportsSelection() ? clipboard->mimeData(mode) : nullptr;
}

void WithdrawOffer(QClipboard::Mode mode) {
    if (wayland::Serves(mode)) return wayland::Withdraw(mode);
    QGuiApplication::clipboard()->clear(mode);
}

QStringList ViewClipboardFormats() {
    QStringList formats;
    for (const ClipboardTarget& target : kClipboardTargets) {
        if (target.format) formats += QString::fromLatin1(target.name);
    }
    return formats;
}

QString ClipboardText(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec) {
    Clamp(text, from, to);
    // One UTF-16 unit per byte at most: a pair that needs two units has two bytes.
    QString out(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    AdviseHugePages(out.data(), static_cast<std::size_t>(out.size()) * sizeof(QChar));
    QChar* write = out.data();
    for (BlockCursor blocks(text, from, to, kConvertBlock); !blocks.Done();) {
        const std::string_view block = blocks.Next();
        blocks.Take(static_cast<Pos>(codec.DecodeInto(block, blocks.More(), write)));
    }
    out.truncate(static_cast<qsizetype>(write - out.constData()));
    return out;
}

QByteArray ClipboardBytes(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec, TextForm form) {
    Clamp(text, from, to);
    QByteArray out;
    TextBlocks blocks(text, from, to, codec, form, kConvertBlock);
    while (!blocks.Done()) out += QByteArrayView(blocks.Next());
    return out;
}

BlockCursor::BlockCursor(const PieceTable& text, Pos from, Pos to, Pos block) : text_(text), at_(from), to_(to), block_(block) {
    Clamp(text_, at_, to_);
}

std::string_view BlockCursor::Next() {
    const Pos n = std::min(block_, to_ - at_);
    bytes_.resize(static_cast<std::size_t>(n));
    text_.CopyOut(at_, n, reinterpret_cast<unsigned char*>(bytes_.data()));
    more_ = at_ + n < to_;
    return bytes_;
}

TextBlocks::TextBlocks(const PieceTable& text, Pos from, Pos to, const Big5Codec& codec, TextForm form, Pos block)
    : codec_(codec), form_(form), blocks_(text, from, to, std::max<Pos>(block, 2)) {}

std::string TextBlocks::Next() {
    std::string out;
    while (out.empty() && !blocks_.Done()) {
        const std::string_view bytes = blocks_.Next();
        // A last byte that may join the next one (a lead byte, a CR) waits for the next block.
        const bool more = blocks_.More();
        if (form_ == TextForm::Bytes) {
            blocks_.Take(static_cast<Pos>(bytes.size()));
            out.assign(bytes);
        } else if (form_ == TextForm::Utf8) {
            out.resize(3 * bytes.size());  // a placeholder per byte, or up to four for a pair
            char* write = out.data();
            blocks_.Take(static_cast<Pos>(codec_.DecodeUtf8Into(bytes, more, write)));
            out.resize(static_cast<std::size_t>(write - out.data()));
        } else {  // the block's UTF-16 units (one a byte at most, as DecodeInto needs), then their form
            units_.resize(bytes.size());
            QChar* write = reinterpret_cast<QChar*>(units_.data());
            blocks_.Take(static_cast<Pos>(codec_.DecodeInto(bytes, more, write)));
            const auto count = static_cast<std::size_t>(write - reinterpret_cast<const QChar*>(units_.data()));
            if (form_ == TextForm::Latin1) {
                out.resize(count);
                for (std::size_t i = 0; i < count; ++i) out[i] = units_[i] < 0x100 ? static_cast<char>(units_[i]) : '?';
            } else {
                const char16_t mark = 0xFEFF;  // the byte order mark, in the order of the units after it
                if (!started_) out.append(reinterpret_cast<const char*>(&mark), sizeof mark);
                out.append(reinterpret_cast<const char*>(units_.data()), count * sizeof(char16_t));
            }
        }
        started_ = true;
    }
    return out;
}

// ---- CopiedBytes ----

CopiedBytes::CopiedBytes(const PieceTable& text, Pos from, Pos count) : bytes_(text.Snapshot(from, count)) {}

CopiedBytes::~CopiedBytes() = default;

QStringList CopiedBytes::formats() const { return ViewClipboardFormats(); }

bool CopiedBytes::hasFormat(const QString& type) const { return formats().contains(type); }

QVariant CopiedBytes::retrieveData(const QString& type, QMetaType metaType) const {
    if (!hasFormat(type)) return {};
    if (!codec_) codec_ = std::make_unique<Big5Codec>();
    return Convert(bytes_, 0, bytes_.Length(), *codec_, type, metaType);
}

bool SnapshotOffer(const QMimeData* offer, PieceTable& bytes) {
    const auto take = [&bytes](const PieceTable& text, Pos from, Pos to) {
        Clamp(text, from, to);
        bytes = text.Snapshot(from, to - from);
        return true;
    };
    if (const auto* copied = dynamic_cast<const CopiedBytes*>(offer)) return take(copied->Bytes(), 0, copied->Bytes().Length());
    if (const auto* selection = dynamic_cast<const PrimarySelection*>(offer)) {
        RichView* view = selection->View();
        if (!view) return false;
        const auto [from, to] = view->PrimaryRange();
        return take(view->Document().Pieces(), from, to);
    }
    return false;
}

// ---- the view's clipboard operations ----

void RichView::InsertText(const QString& text, EditKind kind) { ReplaceSelection(codec_->Encode(text), kind); }

QString RichView::TextOf(Pos from, Pos end) const { return ClipboardText(doc_.Pieces(), from, end, *codec_); }

void RichView::CopyToClipboard() {
    if (doc_.SelLength() == 0) return;
    auto* copy = new CopiedBytes(doc_.Pieces(), doc_.SelStart(), doc_.SelLength());
    if (wayland::Serves(QClipboard::Clipboard)) return wayland::Offer(QClipboard::Clipboard, copy);
    StreamBigSelections();
    QGuiApplication::clipboard()->setMimeData(copy);
}


void RichView::OfferPrimary() {
    if (doc_.SelLength() == 0) return;
    primary_.from = doc_.SelStart();
    primary_.to = doc_.SelStart() + doc_.SelLength();
    if (wayland::Serves(QClipboard::Selection)) {
        if (primary_.offer && wayland::OwnOffer(QClipboard::Selection) == primary_.offer) return wayland::Refresh(QClipboard::Selection);
        primary_.offer = new PrimarySelection(this);
        return wayland::Offer(QClipboard::Selection, primary_.offer);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    StreamBigSelections();
    // Once offered, the selection stays this view's until another view or program takes it.
    if (primary_.offer && clipboard->ownsSelection() && clipboard->mimeData(QClipboard::Selection) == primary_.offer) return;
    primary_.offer = new PrimarySelection(this);
    clipboard->setMimeData(primary_.offer, QClipboard::Selection);
}

PasteBuffer::PasteBuffer(std::size_t capacity) {
    if (capacity == 0) return;
    auto* memory = static_cast<char*>(BigAlloc(capacity));
    if (!memory) throw EOutOfMemory(std::string(messages::OutOfMemory));
    data_ = std::unique_ptr<char, BigFreer>(memory, BigFreer{capacity});
}

void BigFreer::operator()(char* p) const { BigFree(p, capacity); }

SharedPieces PasteBuffer::Share() && {
    SharedPieces out;
    if (size_ == 0) return out;
    const auto* base = reinterpret_cast<const unsigned char*>(data_.get());
    out.pieces.push_back(Piece{.base = base, .length = static_cast<Pos>(size_)});
    out.owners.push_back(std::shared_ptr<char>(data_.release(), data_.get_deleter()));
    return out;
}

SharedPieces RichView::PasteBytes(bool primary) const {
    const QClipboard::Mode mode = primary ? QClipboard::Selection : QClipboard::Clipboard;
    // This program's own copy: its pieces as they are, nothing decoded or copied.
    if (PieceTable own; SnapshotOffer(OfferNow(mode), own)) return SharedPieces{own.Slice(0, own.Length()), own.Owners()};
    // Another program's offer on X11 or Wayland is read here, a block at a time; elsewhere Qt reads it.
    if (wayland::Serves(mode)) return ReadWaylandProgramsText(mode, *host_);
    if (std::optional<SharedPieces> read = ReadOtherProgramsText(mode, *host_)) return std::move(*read);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    if (!data) return {};
    // Another bytefold's copy, or another program's text.
    if (data->hasFormat(QLatin1String(kBytesMimeType))) {
        const QByteArray raw = data->data(QLatin1String(kBytesMimeType));
        PasteBuffer bytes(static_cast<std::size_t>(raw.size()));
        if (!raw.isEmpty()) std::memcpy(bytes.Data(), raw.constData(), static_cast<std::size_t>(raw.size()));
        bytes.SetSize(static_cast<std::size_t>(raw.size()));
        return std::move(bytes).Share();
    }
    const QString text = data->text();
    PasteBuffer bytes(2 * static_cast<std::size_t>(text.size()));  // two bytes a unit at most
    bytes.SetSize(static_cast<std::size_t>(codec_->EncodeInto(text, bytes.Data()) - bytes.Data()));
    return std::move(bytes).Share();
}

}  // namespace bytefold
