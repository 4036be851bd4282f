#include "forms/Controls.h"

#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>

#include "forms/Forms.h"

namespace bytefold {

QString ToQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string FromQString(const QString& s) { return s.toUtf8().toStdString(); }

// ---- TFont ----

const NameTable<TFontStyle>& FontStyleNames() {
    static const NameTable<TFontStyle> names{
        {"fsBold", TFontStyle::fsBold},
        {"fsItalic", TFontStyle::fsItalic},
        {"fsUnderline", TFontStyle::fsUnderline},
        {"fsStrikeOut", TFontStyle::fsStrikeOut},
    };
    return names;
}

BYTEFOLD_DEFINE_CLASS(TFont, void, MadeByName::No,
    .properties = {
        {"Name", props::String(&TFont::SetName)},
        {"Height", props::Integer(&TFont::SetHeight)},
        {"Color", props::Colour(&TFont::SetColor)},
        {"Charset", props::Make<TFont>(&TFont::SetCharset,
                                       [](const FormValue& v) {
                                           if (v.kind == FormValue::Kind::Integer) {
                                               const int c = props::AsInteger(v);
                                               if (c < 0 || c > 255) throw FormValueError(v.Describe() + " is not a character set");
                                               return c;
                                           }
                                           return props::AsEnum(v, CharsetNames());
                                       })},
        {"Style", props::Set(&TFont::SetStyle, FontStyleNames())},
    });

void TFont::Assign(const TFont& other) {
    name_ = other.name_;
    height_ = other.height_;
    color_ = other.color_;
    charset_ = other.charset_;
    style_ = other.style_;
    Changed();
}

QFont TFont::ToQFont() const {
    QFont f;
    QStringList families{ToQString(name_)};
    // Qt takes the first family it has, so a missing face is first replaced by the one fontconfig
    // substitutes for it; only then come the faces for the character set.
    const QFont named(families.first());
    if (QFontInfo(named).family() != families.first()) families.first() = QFontInfo(named).family();
    // Faces that hold the glyphs of a character set the named face may lack.
    static const std::pair<int, const char*> fallbacks[] = {
        {CHINESEBIG5_CHARSET, "AR PL UMing TW"},
        {CHINESEBIG5_CHARSET, "Noto Sans CJK TC"},
    };
    for (const auto& [charset, family] : fallbacks) {
        if (charset == charset_) families << QString::fromLatin1(family);
    }
    f.setFamilies(families);
    const int px = height_ < 0 ? -height_ : height_;
    f.setPixelSize(std::max(1, px));
    if (height_ > 0) {
        // A positive height is the whole cell: shrink the size until ascent and descent fit it.
        const QFontMetrics m(f);
        if (m.height() > height_) f.setPixelSize(std::max(1, px * height_ / m.height()));
    }
    f.setBold(style_ & (1u << static_cast<unsigned>(TFontStyle::fsBold)));
    f.setItalic(style_ & (1u << static_cast<unsigned>(TFontStyle::fsItalic)));
    f.setUnderline(style_ & (1u << static_cast<unsigned>(TFontStyle::fsUnderline)));
    f.setStrikeOut(style_ & (1u << static_cast<unsigned>(TFontStyle::fsStrikeOut)));
    return f;
}

// ---- TControl ----

BYTEFOLD_DEFINE_CLASS(TControl, TComponent, MadeByName::No,
    .properties = {
        {"Left", props::Integer(&TControl::SetLeft)},
        {"Top", props::Integer(&TControl::SetTop)},
        {"Width", props::Integer(&TControl::SetWidth)},
        {"Height", props::Integer(&TControl::SetHeight)},
        {"Font", props::Object(&TControl::Font)},
        {"ParentFont", props::Boolean(&TControl::SetParentFont)},
        {"Color", props::Colour(&TControl::SetColor)},
        {"TabOrder", props::Integer(&TControl::SetTabOrder)},
        {"Visible", props::Boolean(&TControl::SetVisible)},
    });

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
    font_.OnChange = [this] {
        if (!settingParentFont_) parentFont_ = false;  // a font of its own
        if (!Loading()) FontChanged();
    };
    if (auto* parentControl = dynamic_cast<TControl*>(owner)) {
        // Components usually sit on their owner until told otherwise.
        SetParent(parentControl);
    }
    if (!parent_) FontChanged();
}

TControl::~TControl() {
    for (TControl* child : controls_) child->parent_ = nullptr;
    if (parent_) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    delete widget_.data();  // null when Qt already deleted it with a parent widget
}

void TControl::SetParent(TControl* parent) {
    if (parent_ == parent) return;
    if (parent_) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) parent_->controls_.push_back(this);
    if (widget_) {
        widget_->setParent(parent_ ? parent_->Widget() : nullptr);
        widget_->setVisible(visible_ && parent_);
    }
    if (parent_ && parentFont_) SetParentFont(true);
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

void TControl::SetBounds(int left, int top, int width, int height) { widget_->setGeometry(left, top, std::max(0, width), std::max(0, height)); }

void TControl::SetParentFont(bool v) {
    parentFont_ = v;
    if (v && parent_) {
        settingParentFont_ = true;
        font_.Assign(parent_->Font());
        settingParentFont_ = false;
    }
}

void TControl::SetColor(TColor c) {
    color_ = c;
    ColourChanged();
}

void TControl::SetVisible(bool v) {
    visible_ = v;
    if (widget_ && parent_) widget_->setVisible(v);
}

void TControl::FontChanged() {
    if (widget_) {
        widget_->setFont(font_.ToQFont());
        QPalette p = widget_->palette();
        const QColor text = ToQColor(font_.Color());
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::ButtonText, text);
        widget_->setPalette(p);
    }
    for (TControl* child : controls_) {
        if (child->parentFont_) child->SetParentFont(true);
    }
}

void TControl::ColourChanged() {
    if (!widget_) return;
    QPalette p = widget_->palette();
    p.setColor(widget_->backgroundRole(), ToQColor(color_));
    widget_->setPalette(p);
}

void TControl::Loaded() {
    TComponent::Loaded();
    if (parentFont_ && parent_) SetParentFont(true);
    FontChanged();
    std::vector<TControl*> order;
    for (TControl* c : controls_) {
        if (c->tabOrder_ >= 0) order.push_back(c);
    }
    std::stable_sort(order.begin(), order.end(), [](TControl* a, TControl* b) { return a->tabOrder_ < b->tabOrder_; });
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
}

// ---- TButton ----

BYTEFOLD_DEFINE_CLASS(TButton, TControl, MadeByName::Yes,
    .properties = {
        {"Caption", props::String(&TButton::SetCaption)},
        {"OnClick", props::Event(&TButton::SetOnClick)},
    });

namespace {
// Enter presses a focused button as Space does, as buttons do across the desktop.
class PushButton final : public QPushButton {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !event->isAutoRepeat() && !(event->modifiers() & ~Qt::KeypadModifier)) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};
}  // namespace

TButton::TButton(TComponent* owner) : TControl(owner, new PushButton), button_(static_cast<QPushButton*>(Widget())) {
    QObject::connect(button_, &QPushButton::clicked, button_, [this] {
        if (onClick_) Dispatch([this] { onClick_(this); });
    });
}

std::string TButton::Caption() const { return FromQString(button_->text()); }
void TButton::SetCaption(std::string_view caption) { button_->setText(ToQString(caption)); }
void TButton::Click() { button_->click(); }

// ---- TEdit ----

namespace {

// Qt's line edit shapes and walks its whole text on every paint: a pasted megabyte costs a third of
// a second each time the field is drawn (when the window is activated, when the focus leaves it).
// Past kLaidOutWhole characters only the stretch around the caret is laid out and drawn, at most
// a few hundred characters whatever the text's length, scrolled by Qt's own rules; shorter texts
// are Qt's own.
class BoundedLineEdit final : public QLineEdit {
public:
    static constexpr qsizetype kLaidOutWhole = 8192;

protected:
    void paintEvent(QPaintEvent* event) override {
        const QString all = displayText();
        if (all.size() <= kLaidOutWhole) {
            lastCaret_ = -1;
            return QLineEdit::paintEvent(event);
        }
        QPainter painter(this);
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
        const int width = contents.width() - 2 * kMargin;
        if (width <= 0) return;
        const int top = contents.y() + (contents.height() - fontMetrics().height() + 1) / 2;

        const qsizetype caret = cursorPosition();
        const Stretch stretch = StretchAround(all, caret, width);
        QTextLayout layout(all.mid(stretch.from, stretch.to - stretch.from), font());
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const int scroll = Scroll(stretch, line, caret, width, all.size());

        const QPointF origin(contents.x() + kMargin - scroll, top);
        painter.setClipRect(contents);
        painter.setPen(palette().color(QPalette::Text));
        layout.draw(&painter, origin, Selections(stretch), contents);
        if (hasFocus() && !hasSelectedText() && !isReadOnly()) {
            layout.drawCursor(&painter, origin, static_cast<int>(caret - stretch.from),
                              style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
        }
    }

private:
    static constexpr int kMargin = 2;  // Qt's, left and right of the text

    // The characters [from, to) of the text laid out and drawn; `near` when the caret is within
    // reach of where it was last drawn.
    struct Stretch {
        qsizetype from, to;
        bool near;
    };

    Stretch StretchAround(const QString& all, qsizetype caret, int width) const {
        // No glyph is narrower than a pixel, save those of no width: `reach` characters either side
        // of the caret fill the field, and so do those between it and where it was last drawn.
        const qsizetype reach = std::max(64, width);
        const bool near = lastCaret_ >= 0 && lastCaret_ <= all.size() && std::abs(caret - lastCaret_) <= reach;
        qsizetype from = std::max<qsizetype>(0, std::min(caret, near ? lastCaret_ : caret) - reach);
        if (from > 0 && all[from].isLowSurrogate()) ++from;
        qsizetype to = std::min(all.size(), std::max(caret, near ? lastCaret_ : caret) + reach);
        if (to < all.size() && all[to - 1].isHighSurrogate()) --to;
        return {from, to, near};
    }

    // Qt's scrolling, in the stretch's pixels: the stretch's x at the field's left. Remembers where
    // the caret was drawn, for the next paint.
    int Scroll(const Stretch& stretch, const QTextLine& line, qsizetype caret, int width, qsizetype length) {
        const auto x = [&](qsizetype i) { return qRound(line.cursorToX(static_cast<int>(i - stretch.from))); };
        const int cix = x(caret);
        int scroll;
        if (stretch.near) {
            scroll = x(lastCaret_) - lastCaretX_;  // where the last paint left it
        } else if (lastCaret_ < 0 && stretch.from == 0) {
            scroll = 0;  // Qt starts at the text's start
        } else {
            scroll = caret > lastCaret_ ? std::numeric_limits<int>::min() / 2 : std::numeric_limits<int>::max() / 2;  // far off
        }
        const int used = stretch.to == length ? qRound(line.naturalTextWidth()) + 1 : std::numeric_limits<int>::max();
        if (cix - scroll >= width) {
            scroll = cix - width + 1;
        } else if (cix - scroll < 0 && scroll < used) {
            scroll = cix;
        } else if (used - scroll < width) {
            scroll = used - width + 1;
        } else if (stretch.from == 0) {
            scroll = std::max(0, scroll);
        }
        lastCaret_ = caret;
        lastCaretX_ = cix - scroll;
        return scroll;
    }

    // The selection within the stretch, drawn in the palette's highlight.
    QList<QTextLayout::FormatRange> Selections(const Stretch& stretch) const {
        QList<QTextLayout::FormatRange> selections;
        if (!hasSelectedText()) return selections;
        const qsizetype start = std::max<qsizetype>(selectionStart(), stretch.from);
        const qsizetype end = std::min<qsizetype>(selectionEnd(), stretch.to);
        if (start < end) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(start - stretch.from);
            range.length = static_cast<int>(end - start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        return selections;
    }

    // Where the caret was drawn last: its index in the text and its x in the field (Qt's state, kept
    // in the stretch's terms); -1 while Qt draws the field itself.
    qsizetype lastCaret_ = -1;
    int lastCaretX_ = 0;
};

}  // namespace

BYTEFOLD_DEFINE_CLASS(TEdit, TControl, MadeByName::Yes,
    .properties = {
        {"Text", props::String(&TEdit::SetText)},
        {"MaxLength", props::Integer(&TEdit::SetMaxLength)},
    });

TEdit::TEdit(TComponent* owner) : TControl(owner, new BoundedLineEdit), edit_(static_cast<QLineEdit*>(Widget())) {
    SetColor(clWindow);
    SetMaxLength(0);
}

std::string TEdit::Text() const { return FromQString(edit_->text()); }
void TEdit::SetText(std::string_view text) { edit_->setText(ToQString(text)); }
void TEdit::SetMaxLength(int n) {
    maxLength_ = n;
    edit_->setMaxLength(n > 0 ? n : INT_MAX);
}

}  // namespace bytefold
