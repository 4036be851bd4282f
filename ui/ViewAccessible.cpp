#include "ui/ViewAccessible.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <string>

#include "ui/Forms.h"
#include "ui/RichEdit.h"

namespace bytefold {

namespace {

constexpr char32_t kPlaceholder = Big5Codec::kPlaceholder;
// How far around an offset words and sentences are looked for: a query reads a bounded stretch,
// however long the line or the paragraph.
constexpr int kWordContext = 4096;
constexpr int kSentenceContext = 16384;
// An edit next to a longer run of lead bytes than this decodes the window anew rather than look
// further for the character starts it shares with the text before it.
constexpr Pos kLeadRun = 4096;

// What the break rules read of a character of the window: its byte where that is ASCII (a CR or
// an LF stands for itself), else 0, which no rule takes for a break.
unsigned char AsciiOf(char32_t c) { return c < 0x80 ? static_cast<unsigned char>(c) : 0; }

}  // namespace

// ---- the window ----

ViewAccessibility::ViewAccessibility(RichView& view) : view_(view), built_(view.Document().Length() == 0) {
    view_.Document().AddClient(this);
}

ViewAccessibility::~ViewAccessibility() { view_.Document().RemoveClient(this); }

// Notifications come by the million during a run: each only records that something changed.
void ViewAccessibility::OnTextReplaced(Pos at, Pos removed, Pos inserted) {
    follow_ = FollowEdit(follow_, at, removed, inserted);
    if (!textChanged_) {
        editStart_ = at;
        editOldEnd_ = at + removed;
        editNewEnd_ = at + inserted;
    } else {
        // The two edits as one: from the first byte either touched to the last, that end taken
        // back to the text before the first edit.
        const Pos end = std::max(editNewEnd_, at + removed);
        editOldEnd_ = end - editNewEnd_ + editOldEnd_;
        editNewEnd_ = end - removed + inserted;
        editStart_ = std::min(editStart_, at);
    }
    textChanged_ = true;
    Schedule();
}

void ViewAccessibility::OnSelectionChanged() {
    selectionChanged_ = true;
    Schedule();
}

void ViewAccessibility::Schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        &view_,
        [this] {
            scheduled_ = false;
            if (QAccessible::isActive()) {
                Update(true);
            } else if (textChanged_) {
                // Nobody to tell: keep no copy; a query builds the window afresh.
                textChanged_ = false;
                built_ = false;
                chars_ = {};
                pairs_ = {};
            }
        },
        Qt::QueuedConnection);
}

void ViewAccessibility::Sync() { Update(QAccessible::isActive()); }

Pos ViewAccessibility::ChooseStart() const {
    const RichDocument& doc = view_.Document();
    const Pos length = doc.Length();
    if (length <= kWindowBytes) return 0;
    const Pos caret = doc.Caret();
    const Pos margin = kWindowBytes / 8;
    Pos start = std::clamp<Pos>(follow_, 0, length - kWindowBytes);
    const Pos end = start + kWindowBytes;
    const bool nearStart = start > 0 && caret < start + margin;
    const bool nearEnd = end < length && caret > end - margin;
    if (nearStart || nearEnd) start = std::clamp<Pos>(caret - kWindowBytes / 2, 0, length - kWindowBytes);
    start = doc.CharacterStart(start);
    if (InsideBreak([&doc](Pos q) { return doc.ByteAt(q); }, start, length)) --start;  // a CR LF stays whole
    return start;
}

Pos ViewAccessibility::WindowEndFrom(Pos start) const {
    const RichDocument& doc = view_.Document();
    const Pos length = doc.Length();
    if (length - start <= kWindowBytes) return length;
    Pos end = std::max(start, doc.CharacterStart(start + kWindowBytes));
    if (end > start && InsideBreak([&doc](Pos q) { return doc.ByteAt(q); }, end, length)) --end;  // a CR LF stays whole
    return end;
}

void ViewAccessibility::Decode(Pos from, Pos to, int first, std::vector<char32_t>& chars, std::vector<std::uint32_t>& pairs) const {
    const Big5Codec& codec = view_.Codec();
    const RichDocument& doc = view_.Document();
    // The bytes, and the one after them, so that no character read can leave the copy.
    const Pos copied = std::min(to + 1, doc.Length()) - from;
    std::string buffer(static_cast<std::size_t>(copied), '\0');
    doc.Pieces().CopyOut(from, copied, reinterpret_cast<unsigned char*>(buffer.data()));
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    const std::size_t base = chars.size();
    chars.reserve(base + static_cast<std::size_t>(to - from));
    // The characters are the lines' own: the document groups the bytes as its layout does.
    doc.ForEachCharacter([b, from](Pos q) { return b[q - from]; }, from, to, [&](Pos at, int length) {
        const unsigned char* c = b + (at - from);
        if (length == 2) {
            const char32_t decoded = codec.Decode(c, 2);
            if (decoded != 0) {
                pairs.push_back(static_cast<std::uint32_t>(first + static_cast<int>(chars.size() - base)));
                chars.push_back(decoded);
            } else {
                chars.push_back(kPlaceholder);
                chars.push_back(kPlaceholder);
            }
            return;
        }
        // Line breaks and tabs are themselves to a reader; other control bytes are the symbols
        // the view shows for them.
        const char32_t decoded = IsBreakByte(*c) || *c == '\t' ? char32_t{*c} : codec.Decode(c, 1);
        chars.push_back(decoded != 0 ? decoded : kPlaceholder);
    });
}

bool ViewAccessibility::Patch(std::vector<char32_t>& removed, std::vector<char32_t>& inserted, int& at) {
    const RichDocument& doc = view_.Document();
    const Pos delta = editNewEnd_ - editOldEnd_;
    const Pos oldEnd = start_ + bytes_;
    const Pos oldLength = doc.Length() - delta;
    if (editStart_ < start_) return false;
    if (editStart_ > oldEnd) {
        at = CharacterCount();
        return true;  // past the window, and past the byte after it that decided where it ends
    }
    if (editStart_ == oldEnd && oldEnd < oldLength) return false;
    const Pos newEnd = oldEnd + delta;
    if (newEnd - start_ > 2 * kWindowBytes || (newEnd - start_ < kWindowBytes / 2 && doc.Length() > newEnd - start_)) return false;
    // From a character start before the edit that both texts share: right after a byte that is
    // not a lead byte, as that byte ends a character whatever came before it and wherever the
    // block cuts fall.
    Pos from = editStart_;
    while (from > start_ && IsBig5Lead(doc.ByteAt(from - 1))) {
        if (editStart_ - from >= kLeadRun) return false;
        --from;
    }
    // To the first such start after it, in the bytes both texts share from there on.
    Pos to = editNewEnd_ + 1;
    while (to <= newEnd && IsBig5Lead(doc.ByteAt(to - 1))) {
        if (to - editNewEnd_ >= kLeadRun) return false;
        ++to;
    }
    if (to > newEnd) {
        if (newEnd < doc.Length()) return false;  // the window's end may now split a character
        to = newEnd;
    }
    // The characters from `to` on are the old ones moved, paired from that byte on, unless a cut
    // groups them otherwise: one of this text's block points, or one of the text before the
    // edit's, now delta bytes on. Points less than a quarter block past `to` pair as from `to`.
    const Pos size = doc.BlockSize();
    for (const Pos shift : {Pos{0}, delta % size}) {
        const Pos lo = to + size / 4;
        for (Pos point = lo + ((shift - lo) % size + size) % size; point <= newEnd; point += size) {
            if (doc.CutMayRegroup(point)) return false;
        }
    }
    const int first = OffsetOf(from);
    const int last = OffsetOf(to - delta);
    std::vector<std::uint32_t> newPairs;
    Decode(from, to, first, inserted, newPairs);
    removed.assign(chars_.begin() + first, chars_.begin() + last);
    // One move of the characters after the edit, whichever way it goes.
    const auto grow = static_cast<std::ptrdiff_t>(inserted.size()) - (last - first);
    if (grow > 0) chars_.insert(chars_.begin() + last, static_cast<std::size_t>(grow), char32_t{0});
    if (grow < 0) chars_.erase(chars_.begin() + last + grow, chars_.begin() + last);
    std::copy(inserted.begin(), inserted.end(), chars_.begin() + first);
    const auto lo = std::lower_bound(pairs_.begin(), pairs_.end(), static_cast<std::uint32_t>(first));
    const auto hi = std::lower_bound(lo, pairs_.end(), static_cast<std::uint32_t>(last));
    for (auto it = hi; it != pairs_.end(); ++it) *it = static_cast<std::uint32_t>(*it + grow);
    pairs_.insert(pairs_.erase(lo, hi), newPairs.begin(), newPairs.end());
    bytes_ = newEnd - start_;
    at = first;
    return true;
}

void ViewAccessibility::Update(bool tell) {
    if (built_ && !textChanged_ && !selectionChanged_) return;
    const RichDocument& doc = view_.Document();
    const bool wasBuilt = built_;
    const Pos start = ChooseStart();
    // The window's text before and after, or the part of it an edit changed, from offset `at`.
    std::vector<char32_t> was, now;
    int at = 0;
    bool textUpdated = false, moved = false;
    if (built_ && start == follow_ && textChanged_ && Patch(was, now, at)) {
        textUpdated = true;
    } else if (!built_ || start != follow_ || textChanged_) {
        moved = start != follow_;
        std::vector<std::uint32_t> pairs;
        const Pos end = WindowEndFrom(start);
        Decode(start, end, 0, now, pairs);
        was.swap(chars_);
        chars_ = now;
        pairs_.swap(pairs);
        bytes_ = end - start;
        textUpdated = wasBuilt;
    }
    start_ = follow_ = start;
    built_ = true;
    textChanged_ = selectionChanged_ = false;

    const int caret = OffsetOf(doc.Caret());
    int selStart = -1, selEnd = -1;
    if (doc.SelLength() > 0) {
        selStart = OffsetOf(doc.SelStart());
        selEnd = OffsetOf(doc.SelStart() + doc.SelLength(), true);
        if (selStart >= selEnd) selStart = selEnd = -1;
    }
    const bool caretMoved = caret != caret_ || moved;
    const bool selectionMoved = selStart != selStart_ || selEnd != selEnd_;
    caret_ = caret;
    selStart_ = selStart;
    selEnd_ = selEnd;
    if (!tell || !wasBuilt) return;

    // Everything is recorded before the events go: the bridge reads the caret back through the
    // interface, which syncs again.
    if (textUpdated) {
        // As little as tells the difference: what lies between the longest common start and end.
        const std::size_t common = std::min(was.size(), now.size());
        std::size_t head = 0;
        while (head < common && was[head] == now[head]) ++head;
        std::size_t tail = 0;
        while (tail < common - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
        if (head + tail < was.size() || head + tail < now.size()) {
            const QString removed = QString::fromUcs4(was.data() + head, static_cast<qsizetype>(was.size() - head - tail));
            const QString inserted = QString::fromUcs4(now.data() + head, static_cast<qsizetype>(now.size() - head - tail));
            QAccessibleTextUpdateEvent event(&view_, at + static_cast<int>(head), removed, inserted);
            event.setCursorPosition(caret_);
            QAccessible::updateAccessibility(&event);
        }
    }
    if (selectionMoved) {
        QAccessibleTextSelectionEvent event(&view_, selStart_, selEnd_);
        event.setCursorPosition(caret_);
        QAccessible::updateAccessibility(&event);
    }
    if (caretMoved) {
        QAccessibleTextCursorEvent event(&view_, caret_);
        QAccessible::updateAccessibility(&event);
    }
}

QString ViewAccessibility::Text(int from, int to) const {
    from = std::clamp(from, 0, CharacterCount());
    to = std::clamp(to, from, CharacterCount());
    return QString::fromUcs4(chars_.data() + from, to - from);
}

int ViewAccessibility::OffsetOf(Pos p, bool roundUp) const {
    const Pos x = std::clamp<Pos>(p - start_, 0, bytes_);
    // Pair k starts at byte pairs_[k] + k: count the pairs whose trail byte is before x (at x or
    // before it, rounding down).
    std::size_t lo = 0, hi = pairs_.size();
    while (lo < hi) {
        const std::size_t k = lo + (hi - lo) / 2;
        const Pos trail = static_cast<Pos>(pairs_[k]) + static_cast<Pos>(k) + 1;
        if (roundUp ? trail < x : trail <= x) {
            lo = k + 1;
        } else {
            hi = k;
        }
    }
    return static_cast<int>(x - static_cast<Pos>(lo));
}

Pos ViewAccessibility::PositionOf(int offset) const {
    offset = std::clamp(offset, 0, CharacterCount());
    const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), static_cast<std::uint32_t>(offset)) - pairs_.begin();
    return start_ + offset + static_cast<Pos>(before);
}

// ---- the accessible interface ----

namespace {

struct Range {
    int start = -1;
    int end = -1;
};

class RichViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit RichViewAccessible(RichView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.selectableText = true;
        s.readOnly = View().ReadOnly();
        s.editable = !View().ReadOnly();
        return s;
    }

    // ---- selection and caret ----

    void selection(int index, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        *startOffset = *endOffset = -1;
        if (index != 0 || a.SelectionStart() < 0) return;
        *startOffset = a.SelectionStart();
        *endOffset = a.SelectionEnd();
    }
    int selectionCount() const override { return Synced().SelectionStart() >= 0 ? 1 : 0; }
    // The view has one selection: adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int index) override {
        if (index != 0) return;
        RichDocument& doc = View().Document();
        doc.SetSelection(doc.Caret(), doc.Caret());
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index < 0) return;
        const ViewAccessibility& a = Synced();
        const Pos from = a.PositionOf(std::min(startOffset, endOffset));
        const Pos to = a.PositionOf(std::max(startOffset, endOffset));
        RichDocument& doc = View().Document();
        doc.SetSelStart(from);
        doc.SetSelLength(to - from);  // the caret goes to its end, and into view
    }
    int cursorPosition() const override { return Synced().Caret(); }
    void setCursorPosition(int position) override {
        const Pos p = Synced().PositionOf(position);
        RichDocument& doc = View().Document();
        doc.SetSelStart(p);
        doc.SetSelLength(0);
    }

    // ---- text ----

    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    QString text(int startOffset, int endOffset) const override { return Synced().Text(startOffset, endOffset); }
    int characterCount() const override { return Synced().CharacterCount(); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        return Reply(a, At(a, Clamped(a, offset), type), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        const int o = Clamped(a, offset);
        Range r = o < 0 ? Range{} : At(a, o, type);
        r = r.start > 0 ? At(a, r.start - 1, type) : Range{};
        return Reply(a, r, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        const int o = Clamped(a, offset);
        Range r = o < 0 ? Range{} : At(a, o, type);
        r = r.start >= 0 && r.end < a.CharacterCount() ? At(a, std::max(r.end, o + 1), type) : Range{};
        return Reply(a, r, startOffset, endOffset);
    }

    // ---- geometry ----

    QRect characterRect(int offset) const override {
        const ViewAccessibility& a = Synced();
        if (offset < 0 || offset >= a.CharacterCount()) return {};
        RichView& view = View();
        RichDocument& doc = view.Document();
        const Pos p = a.PositionOf(offset);
        const LineSpan line = doc.LineAt(p);
        const std::optional<int> row = view.RowOf(line);
        if (!row) return {};
        const int x = view.XAt(line, std::min(p, line.end));
        int width = view.TextMeasure().CharWidth(reinterpret_cast<const unsigned char*>(" "), 1);
        if (p < line.end) {
            const Pos next = std::min(a.PositionOf(offset + 1), line.end);
            width = std::max(1, view.XAt(line, next) - x);
        }
        const QRect local(x, view.TextRect().top() + *row * view.LineHeight(), width, view.LineHeight());
        return QRect(view.mapToGlobal(local.topLeft()), local.size());
    }

    int offsetAtPoint(const QPoint& point) const override {
        const ViewAccessibility& a = Synced();
        RichView& view = View();
        const QPoint local = view.mapFromGlobal(point);
        if (!view.TextRect().contains(local)) return -1;
        const Pos p = view.PositionAt(local);
        if (p < a.WindowStart() || p > a.WindowEnd()) return -1;
        const int o = a.OffsetOf(p);
        // The view finds the nearest edge between characters; the character under the point is
        // the one before it when the point is left of that edge.
        if (o > 0) {
            const QRect r = characterRect(o);
            if (r.isNull() || point.x() < r.left()) return o - 1;
        }
        return o;
    }

    // Moving the view without moving the caret is not offered: the caret's own moves scroll it.
    void scrollToSubstring(int, int) override {}

    // The colour of the character at offset, and the run of characters of that colour around it,
    // within the window. A character has its first byte's colour.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        *startOffset = *endOffset = std::clamp(offset, 0, a.CharacterCount());
        if (offset < 0 || offset >= a.CharacterCount()) return {};
        const RichDocument& doc = View().Document();
        const Pos lo = a.WindowStart(), hi = a.WindowEnd();
        const Pos p = a.PositionOf(offset);
        const TColor colour = doc.ColourAt(p);
        auto [from, to] = doc.ColourRun(p, lo, hi);
        // The byte runs end at a byte of another colour; when that byte is the second of a
        // two-byte character, its colour is not the character's, and the run goes on past it.
        const auto secondOfPair = [&a](Pos q) { return a.OffsetOf(q) != a.OffsetOf(q, true); };
        while (to + 1 < hi && secondOfPair(to) && doc.ColourAt(to + 1) == colour) to = doc.ColourRun(to + 1, to + 1, hi).second;
        while (from - 2 >= lo && secondOfPair(from - 1) && doc.ColourAt(from - 2) == colour) from = doc.ColourRun(from - 2, lo, from - 1).first;
        // The characters that start in [from, to).
        *startOffset = a.OffsetOf(from, true);
        *endOffset = a.OffsetOf(to, true);
        const QColor c = ToQColor(colour);
        return QStringLiteral("color:rgb(%1,%2,%3);").arg(c.red()).arg(c.green()).arg(c.blue());
    }

    // ---- editing: through the view's own edit path, so read-only and the length limit hold ----

    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        RichView& view = View();
        if (view.ReadOnly()) return;  // nor is the selection moved for an edit that cannot be
        const ViewAccessibility& a = Synced();
        const Pos from = a.PositionOf(std::min(startOffset, endOffset));
        const Pos to = a.PositionOf(std::max(startOffset, endOffset));
        Dispatch([&] {
            view.Document().SetSelection(from, to);
            view.InsertText(text);
        });
    }

private:
    RichView& View() const { return *static_cast<RichView*>(widget()); }
    const ViewAccessibility& Synced() const {
        ViewAccessibility& a = View().Accessibility();
        a.Sync();
        return a;
    }

    // -1 is the end of the text, as for Qt's own text widgets; other offsets outside it are none.
    static int Clamped(const ViewAccessibility& a, int offset) {
        if (offset == -1) return a.CharacterCount();
        return offset >= 0 && offset <= a.CharacterCount() ? offset : -1;
    }

    static QString Reply(const ViewAccessibility& a, Range r, int* startOffset, int* endOffset) {
        *startOffset = r.start;
        *endOffset = r.end;
        return r.start < 0 ? QString() : a.Text(r.start, r.end);
    }

    // The piece of text of the given kind that holds offset o (0 <= o <= count); at the end of the
    // text, the empty piece there, but for lines and paragraphs, which end with their break.
    Range At(const ViewAccessibility& a, int o, QAccessible::TextBoundaryType type) const {
        if (o < 0) return {};
        const int n = a.CharacterCount();
        switch (type) {
            case QAccessible::CharBoundary:
                return {o, std::min(o + 1, n)};
            case QAccessible::LineBoundary: {
                // The displayed line, as the view wraps it, with its break.
                const RichDocument& doc = View().Document();
                const LineSpan line = doc.LineAt(a.PositionOf(o));
                return {a.OffsetOf(line.start), a.OffsetOf(line.next >= 0 ? line.next : line.end, true)};
            }
            case QAccessible::ParagraphBoundary: {
                const auto unit = [&a](Pos i) { return AsciiOf(a.CharAt(static_cast<int>(i))); };
                int from = o;
                while (from > 0 && !IsBreakByte(unit(from - 1))) --from;
                // A CR LF's LF belongs to the paragraph its CR ends.
                if (from == o && InsideBreak(unit, from, n)) return At(a, o - 1, type);
                int to = o;
                while (to < n && !IsBreakByte(unit(to))) ++to;
                if (to < n) to += BreakLength(unit(to), unit, to, n);
                return {from, to};
            }
            case QAccessible::WordBoundary:
            case QAccessible::SentenceBoundary: {
                // Found by Qt's Unicode rules in the stretch around o: the displayed line for a
                // word, the paragraph for a sentence, each cut to a bounded length.
                const bool word = type == QAccessible::WordBoundary;
                const Range around = At(a, o, word ? QAccessible::LineBoundary : QAccessible::ParagraphBoundary);
                const int reach = word ? kWordContext : kSentenceContext;
                const int from = std::max(around.start, o - reach), to = std::min(around.end, o + reach);
                QString context;
                context.reserve(to - from);
                // One UTF-16 unit per character, so that the finder's positions are offsets.
                for (int i = from; i < to; ++i) {
                    const char32_t c = a.CharAt(i);
                    context += QChar(static_cast<char16_t>(c < 0x10000 ? c : kPlaceholder));
                }
                QTextBoundaryFinder finder(word ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, context);
                finder.setPosition(o - from);
                const int start = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
                finder.setPosition(o - from);
                const int end = finder.toNextBoundary();
                return {from + std::max(start, 0), end < 0 ? to : from + end};
            }
            case QAccessible::NoBoundary:
            default:
                return {0, n};
        }
    }
};

QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
    // RichView has no meta-object of its own: Qt asks with QWidget's name, so look at the object.
    if (auto* view = dynamic_cast<RichView*>(object)) return new RichViewAccessible(view);
    return nullptr;
}

}  // namespace

void InstallViewAccessibility() {
    static const bool installed = (QAccessible::installFactory(MakeInterface), true);
    (void)installed;
}

}  // namespace bytefold
