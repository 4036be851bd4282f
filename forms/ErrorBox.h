// The error box: a modal box with a stop icon, the message and one OK button.
//
// The message holds what the user typed (the width text, a path), so it is only ever plain text:
// no markup is interpreted and nothing it names is loaded. It may be a megabyte long (a pasted
// width), so it is wrapped a few lines at a time, as far as it is shown: Qt's own text layout
// costs time growing with the square of a paragraph's length, minutes for a megabyte.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <vector>

class QAbstractButton;

namespace bytefold {

// A text wrapped at a width as a label wraps it: a line breaks after the last space that fits,
// or, when one word alone is wider than the width, anywhere (at the width); a line feed always
// ends a line. Lines are found in order and on demand: each step lays out a stretch of a few
// lines with Qt and keeps all of them but the last, which the stretch's end may have cut short
// (so every kept line is the one a layout of the whole paragraph gives).
class WrappedText {
public:
    WrappedText(QString text, const QFont& font, qreal width);

    const QString& Text() const { return text_; }
    qreal Width() const { return width_; }
    // Finds lines until `count` are known or the text has no more; true when that many exist.
    bool Ensure(qsizetype count);
    // Finds lines for about `milliseconds`; true when every line is known.
    bool Continue(int milliseconds);
    bool Complete() const { return next_ >= text_.size(); }
    qsizetype KnownLines() const { return static_cast<qsizetype>(ends_.size()); }
    // The number of lines: exact once complete, else the known ones and an estimate of the rest.
    qsizetype EstimatedLines() const;
    // Line i, known: its characters without the line feed that ends it, and their width.
    QStringView Line(qsizetype i) const;
    qreal LineWidth(qsizetype i) const { return widths_[static_cast<std::size_t>(i)]; }

private:
    void FindMore();
    QString text_;
    QFont font_;
    qreal width_;
    std::vector<qsizetype> ends_;  // line i is [ends_[i - 1], ends_[i]), its line feed included
    std::vector<qreal> widths_;
    qsizetype next_ = 0;           // where the first line not yet found starts
    qsizetype paragraphEnd_ = -1;  // the line feed (or the text's end) ending next_'s paragraph, once looked for
};

// The message's part of the box: its lines, scrolled when they cannot all be shown.
class ErrorText : public QAbstractScrollArea {
public:
    ErrorText(WrappedText text, int visibleLines, bool scrolls, QWidget* parent);

    const WrappedText& Wrapped() const { return text_; }
    const QString& Message() const { return text_.Text(); }
    int VisibleLines() const { return visibleLines_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateRange();
    WrappedText text_;
    int visibleLines_;
    int textWidth_;
    QTimer rest_;  // finds the remaining lines in short steps while the box is up
};

class ErrorBox : public QDialog {
public:
    ErrorBox(const QString& title, const QString& message, QWidget* owner);

    const QString& Message() const { return text_->Message(); }
    const ErrorText* TextArea() const { return text_; }
    QAbstractButton* OkButton() const { return ok_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ErrorText* text_ = nullptr;
    QAbstractButton* ok_ = nullptr;
};

}  // namespace bytefold
