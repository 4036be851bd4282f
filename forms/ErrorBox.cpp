#include "forms/ErrorBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace bytefold {

// ---- WrappedText ----

namespace {

// A stretch starts this long and doubles while it holds a single line; at the largest, a line
// that still fills it is cut there (only characters of no width make a line that long).
constexpr qsizetype kFirstStretch = 1024;
constexpr qsizetype kLargestStretch = 16384;

QTextOption WrapOption(QTextOption::WrapMode mode) {
    QTextOption option;
    option.setWrapMode(mode);
    // Fixed, so that a stretch beginning with right-to-left letters lays out as the paragraph does.
    option.setTextDirection(Qt::LeftToRight);
    return option;
}

}  // namespace

WrappedText::WrappedText(QString text, const QFont& font, qreal width)
    : text_(std::move(text)), font_(font), width_(std::max<qreal>(width, 1)) {}

bool WrappedText::Ensure(qsizetype count) {
    while (KnownLines() < count && !Complete()) FindMore();
    return KnownLines() >= count;
}

bool WrappedText::Continue(int milliseconds) {
    QElapsedTimer spent;
    spent.start();
    while (!Complete() && !spent.hasExpired(milliseconds)) FindMore();
    return Complete();
}

qsizetype WrappedText::EstimatedLines() const {
    if (Complete() || next_ == 0) return KnownLines() + (Complete() ? 0 : 1);
    const double perLine = static_cast<double>(next_) / static_cast<double>(KnownLines());
    return KnownLines() + static_cast<qsizetype>(std::ceil(static_cast<double>(text_.size() - next_) / perLine));
}

QStringView WrappedText::Line(qsizetype i) const {
    const qsizetype start = i == 0 ? 0 : ends_[static_cast<std::size_t>(i - 1)];
    qsizetype end = ends_[static_cast<std::size_t>(i)];
    if (end > start && text_[end - 1] == QLatin1Char('\n')) --end;
    return QStringView(text_).mid(start, end - start);
}

void WrappedText::FindMore() {
    // Looked for once a paragraph: a megabyte without a line feed would otherwise be searched
    // to its end again for each of its lines.
    if (paragraphEnd_ < next_) {
        paragraphEnd_ = text_.indexOf(QLatin1Char('\n'), next_);
        if (paragraphEnd_ < 0) paragraphEnd_ = text_.size();
    }
    const qsizetype paragraphEnd = paragraphEnd_;
    // Where the next line starts once this paragraph is done: after its line feed.
    const qsizetype afterParagraph = std::min(paragraphEnd + 1, text_.size());
    if (paragraphEnd == next_) {  // an empty paragraph: one empty line
        ends_.push_back(afterParagraph);
        widths_.push_back(0);
        next_ = afterParagraph;
        return;
    }
    for (qsizetype stretch = kFirstStretch;; stretch *= 2) {
        qsizetype end = std::min(next_ + stretch, paragraphEnd);
        const bool wholeParagraph = end == paragraphEnd;
        const bool largest = stretch >= kLargestStretch;
        // A cut line must not split a surrogate pair.
        if (!wholeParagraph && largest && text_[end - 1].isHighSurrogate()) --end;

        QTextLayout layout(text_.mid(next_, end - next_), font_);
        layout.setTextOption(WrapOption(QTextOption::WrapAtWordBoundaryOrAnywhere));
        layout.setCacheEnabled(false);
        std::vector<std::pair<qsizetype, qreal>> lines;  // end in the stretch, width
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width_);
            lines.emplace_back(line.textStart() + line.textLength(), line.naturalTextWidth());
        }
        layout.endLayout();

        if (!wholeParagraph && lines.size() < 2 && !largest) continue;  // the line may go on: a longer stretch
        const std::size_t keep = wholeParagraph || lines.size() < 2 ? lines.size() : lines.size() - 1;
        for (std::size_t i = 0; i < keep; ++i) {
            ends_.push_back(next_ + lines[i].first);
            widths_.push_back(lines[i].second);
        }
        next_ = wholeParagraph ? afterParagraph : ends_.back();
        if (wholeParagraph) ends_.back() = afterParagraph;
        return;
    }
}

// ---- ErrorText ----

namespace {

int RowHeight(const QFont& font) { return static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing())); }

}  // namespace

ErrorText::ErrorText(WrappedText text, int visibleLines, bool scrolls, QWidget* parent)
    : QAbstractScrollArea(parent), text_(std::move(text)), visibleLines_(std::max(visibleLines, 1)) {
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Window);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Reachable with Tab only when there is something to scroll with the keys.
    setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
    if (scrolls) {
        textWidth_ = static_cast<int>(std::ceil(text_.Width()));
    } else {
        qreal widest = 0;
        for (qsizetype i = 0; i < text_.KnownLines(); ++i) widest = std::max(widest, text_.LineWidth(i));
        textWidth_ = static_cast<int>(std::ceil(widest));
    }
    // The first page and beyond it, so that the scroll range is a fair estimate from the start.
    text_.Ensure(2 * visibleLines_);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(visibleLines_);
    UpdateRange();
    rest_.setInterval(0);
    connect(&rest_, &QTimer::timeout, this, [this] {
        if (text_.Continue(4)) rest_.stop();
        UpdateRange();
    });
    if (!text_.Complete()) rest_.start();
}

QSize ErrorText::sizeHint() const {
    const int bar = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? verticalScrollBar()->sizeHint().width() : 0;
    return {textWidth_ + bar, visibleLines_ * RowHeight(font())};
}

void ErrorText::UpdateRange() {
    const qsizetype lines = text_.EstimatedLines();
    verticalScrollBar()->setRange(0, static_cast<int>(std::clamp<qsizetype>(lines - visibleLines_, 0, INT_MAX)));
}

void ErrorText::scrollContentsBy(int, int) { viewport()->update(); }

void ErrorText::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::WindowText));
    const int row = RowHeight(font());
    const qsizetype first = verticalScrollBar()->value();
    const qsizetype rows = viewport()->height() / row + 1;
    text_.Ensure(first + rows);
    // Scrolled ahead of the lines found so far: the range was an estimate, now better known.
    if (!rest_.isActive() && !text_.Complete()) rest_.start();
    for (qsizetype i = first; i < first + rows && i < text_.KnownLines(); ++i) {
        QTextLayout layout(text_.Line(i).toString(), font());
        layout.setTextOption(WrapOption(QTextOption::NoWrap));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setLineWidth(viewport()->width());
        layout.endLayout();
        layout.draw(&painter, QPointF(0, static_cast<qreal>((i - first) * row)));
    }
}

// ---- ErrorBox ----

namespace {

// What a screen reader is told: an alert, named by its title, whose value is the message, as
// Qt tells of its own message boxes; and the message's part as a label holding it.
class ErrorBoxAccessible : public QAccessibleWidget {
public:
    explicit ErrorBoxAccessible(ErrorBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        const auto* box = static_cast<const ErrorBox*>(widget());
        if (t == QAccessible::Name) return box->windowTitle();
        if (t == QAccessible::Value) return box->Message();
        return QAccessibleWidget::text(t);
    }
};

class ErrorTextAccessible : public QAccessibleWidget {
public:
    explicit ErrorTextAccessible(ErrorText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const ErrorText*>(widget())->Message();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
    // Neither class has a meta-object of its own, so look at the object itself.
    if (auto* box = dynamic_cast<ErrorBox*>(object)) return new ErrorBoxAccessible(box);
    if (auto* text = dynamic_cast<ErrorText*>(object)) return new ErrorTextAccessible(text);
    return nullptr;
}

}  // namespace

ErrorBox::ErrorBox(const QString& title, const QString& message, QWidget* owner) : QDialog(owner) {
    static const bool accessible = (QAccessible::installFactory(MakeInterface), true);
    (void)accessible;
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(style()->styleHint(QStyle::SH_MessageBox_CenterButtons, nullptr, this));
    ok_ = buttons->button(QDialogButtonBox::Ok);
    static_cast<QPushButton*>(ok_)->setDefault(true);  // Enter presses it wherever the focus is
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // At most half the screen's width, as Qt's message boxes, and its height less the box's
    // other parts and a window manager's frame, so the whole box is on the screen.
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
    const QFont textFont = font();
    const int row = RowHeight(textFont);
    const QFontMetricsF metrics(textFont);
    const qreal width = std::max(std::min<qreal>(available.width() / 2.0, 500), 10 * metrics.averageCharWidth());
    const int frameAllowance = 4 * row;
    const int chrome = 2 * style()->pixelMetric(QStyle::PM_LayoutTopMargin) + buttons->sizeHint().height() +
                       style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing) + frameAllowance;
    const int maxLines = std::max(3, (available.height() - chrome) / row);

    WrappedText wrapped(message, textFont, width);
    if (!wrapped.Ensure(maxLines + 1)) {  // every line fits
        const int lines = static_cast<int>(wrapped.KnownLines());
        text_ = new ErrorText(std::move(wrapped), lines, false, this);
    } else {
        // The scroll bar takes its width from the text's.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        text_ = new ErrorText(WrappedText(message, textFont, width - bar), maxLines, true, this);
    }

    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(buttons, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
}

void ErrorBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ok_->setFocus(Qt::OtherFocusReason);
    // Screen readers announce an alert when it appears, as they do Qt's message boxes.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace bytefold
