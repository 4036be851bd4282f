#include "view/RichView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Exceptions.h"
#include "core/MappedFile.h"
#include "view/Big5.h"
#include "view/FontMeasure.h"
#include "view/ViewAccessible.h"
#include "view/ViewClipboard.h"

namespace bytefold {

namespace {
constexpr int kFrame = 2;   // the sunken edge
constexpr int kMargin = 1;  // between the edge and the text

std::vector<RichView*>& LiveViews() {
    static std::vector<RichView*> views;
    return views;
}

// The watching thread tells of a withdrawal; the views hear of it on the GUI thread.
void ListenForWithdrawals() {
    static std::once_flag once;
    std::call_once(once, [] {
        MappedFile::SetWithdrawnListener([](const void* bytes) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, [bytes] { RichView::LetGoOfWithdrawnBytes(bytes); }, Qt::QueuedConnection);
            }
        });
    });
}
}  // namespace

// ---- RichView ----

int RichView::BreakWidth() const { return measure_->CharWidth(reinterpret_cast<const unsigned char*>(" "), 1); }

RichView::RichView() : codec_(std::make_unique<Big5Codec>()), measure_(std::make_unique<FontMeasure>(*codec_)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);  // as Qt's own multi-line edits
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
    doc_.AddClient(this);
    InstallViewAccessibility();
    accessibility_ = std::make_unique<ViewAccessibility>(*this);
    // The layout is set up by the first UpdateLayout, once the owner has given the font.
    LiveViews().push_back(this);
    ListenForWithdrawals();
}

RichView::~RichView() {
    std::erase(LiveViews(), this);
    doc_.RemoveClient(this);
}

void RichView::LetGoOfWithdrawnBytes(const void* bytes) {
    ViewHost* told = nullptr;  // the user is told once, by the first view that showed them
    for (RichView* view : LiveViews()) {
        if (!view->doc_.Shows(bytes)) continue;
        view->doc_.Clear();
        if (!told) told = view->host_;
    }
    // A copy may hold them too; which one is not worth knowing for so rare an event.
    for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        if (PieceTable offered; SnapshotOffer(OfferNow(mode), offered)) WithdrawOffer(mode);
    }
    if (told) told->Act([] { throw EReadError(std::string(messages::StreamRead)); });
}

QRect RichView::TextRect() const { return rect().adjusted(kFrame + kMargin, kFrame + kMargin, -(kFrame + kMargin), -(kFrame + kMargin)); }

int RichView::VisibleLineCount() const { return std::max(1, TextRect().height() / lineHeight_); }

void RichView::UpdateLayout() {
    const int width = wordWrap_ ? std::max(1, TextRect().width()) : kWideLayout;
    if (measured_ && width == layoutWidth_ && font() == layoutFont_) return;
    if (!measured_ || font() != layoutFont_) {
        measured_ = true;
        layoutFont_ = font();
        measure_->SetFont(layoutFont_);
        // Tab stops every half inch: 48 pixels at 96 pixels per inch.
        measure_->SetTabStop((48 * logicalDpiX() + 48) / 96);
        const QFontMetrics& m = measure_->Metrics();
        lineHeight_ = std::max(1, m.lineSpacing());
        ascent_ = m.ascent();
    }
    layoutWidth_ = width;
    doc_.SetLayout(measure_.get(), width);
}

void RichView::SetWordWrap(bool on) {
    wordWrap_ = on;
    UpdateLayout();
}

void RichView::SetHideSelection(bool on) {
    hideSelection_ = on;
    update();
}

void RichView::OnTextReplaced(Pos at, Pos removed, Pos inserted) {
    anchor_ = FollowEdit(anchor_, at, removed, inserted);
    RequestUpdate();
}

LineSpan RichView::TopLine() const {
    ResolveScroll();
    const LineSpan top = doc_.LineAt(anchor_);
    anchor_ = top.start;
    return top;
}

Pos RichView::Step(LineSpan& from, Pos delta, Pos until) const {
    Pos moved = 0;
    for (; delta > 0 && from.start < until; --delta, ++moved) {
        const auto next = doc_.NextLine(from);
        if (!next) break;
        from = *next;
    }
    for (; delta < 0; ++delta, ++moved) {
        const auto previous = doc_.PreviousLine(from);
        if (!previous) break;
        from = *previous;
    }
    return moved;
}

void RichView::ResolveScroll() const {
    if (!caretPending_) return;
    caretPending_ = false;
    // Only the lines between the top and the caret, at most a page of them, are laid out: the
    // caret may be gigabytes away from the top after a run.
    const LineSpan caretLine = doc_.LineAt(doc_.Caret());
    const LineSpan top = doc_.LineAt(anchor_);
    const Pos visible = VisibleLineCount();
    // A pre-edit may wrap onto lines below the caret's: its cursor's line must show too.
    const Pos below = Composing() ? std::min<Pos>(PreeditSpot().rowsBelow, visible - 1) : 0;
    if (caretLine.start < top.start) {
        anchor_ = caretLine.start;
    } else if (Walk(top, visible - 1 - below).start < caretLine.start) {
        anchor_ = Walk(caretLine, -(visible - 1 - below)).start;
    }
}

void RichView::ScrollLines(Pos delta) {
    const LineSpan top = TopLine();
    LineSpan target = Walk(top, delta);
    if (delta > 0) {
        // The last line may come no higher than the bottom.
        const Pos visible = VisibleLineCount();
        LineSpan probe = target;
        const Pos below = Step(probe, visible - 1);
        for (Pos back = visible - 1 - below; back > 0 && target.start > top.start; --back) target = *doc_.PreviousLine(target);
    }
    if (target.start != top.start) {
        anchor_ = target.start;
        update();
    }
}

}  // namespace bytefold
