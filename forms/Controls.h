// Fonts and the visible components: each control is backed by one Qt widget that it owns.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/Classes.h"
#include "forms/Colours.h"

class QPushButton;
class QLineEdit;

namespace bytefold {

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
const NameTable<TFontStyle>& FontStyleNames();

class TFont : public TObject {
    BYTEFOLD_CLASS_INFO
public:
    const std::string& Name() const { return name_; }
    int Height() const { return height_; }  // negative: the characters' height in pixels; positive: the cell's
    TColor Color() const { return color_; }
    int Charset() const { return charset_; }
    unsigned Style() const { return style_; }  // bits of TFontStyle

    void SetName(std::string_view name) { name_ = name; Changed(); }
    void SetHeight(int height) { height_ = height; Changed(); }
    void SetColor(TColor color) { color_ = color; Changed(); }
    void SetCharset(int charset) { charset_ = charset; Changed(); }
    void SetStyle(unsigned style) { style_ = style; Changed(); }
    void Assign(const TFont& other);

    // The Qt font: the named face (fontconfig substitutes a missing one), its pixel size, its style,
    // and for a Chinese character set a face with those glyphs tried next.
    QFont ToQFont() const;

    std::function<void()> OnChange;

private:
    void Changed() { if (OnChange) OnChange(); }
    std::string name_ = "MS Sans Serif";
    int height_ = -11;
    TColor color_ = clWindowText;
    int charset_ = DEFAULT_CHARSET;
    unsigned style_ = 0;
};

// A visible component. Its bounds are pixels in its parent; a form's are the window's own.
class TControl : public TComponent {
    BYTEFOLD_CLASS_INFO
public:
    TControl(TComponent* owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }
    TControl* Parent() const { return parent_; }
    void SetParent(TControl* parent);

    virtual int Left() const;
    virtual int Top() const;
    virtual int Width() const;
    virtual int Height() const;
    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

    TFont& Font() { return font_; }
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool v);
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    void SetTabOrder(int v) { tabOrder_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v);

    // Puts the children's keyboard focus chain in the order of their TabOrder.
    void Loaded() override;

protected:
    virtual void FontChanged();  // the font is applied to the widget; subclasses add their own use of it
    virtual void ColourChanged();
    const std::vector<TControl*>& Controls() const { return controls_; }

private:
    QPointer<QWidget> widget_;
    TControl* parent_ = nullptr;
    std::vector<TControl*> controls_;
    TFont font_;
    bool parentFont_ = true;
    bool settingParentFont_ = false;
    TColor color_ = clBtnFace;
    int tabOrder_ = -1;
    bool visible_ = true;
};

class TButton : public TControl {
    BYTEFOLD_CLASS_INFO
public:
    explicit TButton(TComponent* owner);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }
    const TNotifyEvent& OnClick() const { return onClick_; }
    // Clicks the button as the user would; the handler runs through the application's dispatch.
    void Click();

private:
    QPushButton* button_;
    TNotifyEvent onClick_;
};

class TEdit : public TControl {
    BYTEFOLD_CLASS_INFO
public:
    explicit TEdit(TComponent* owner);
    // The field's text as 8-bit text (UTF-8, the desktop's own).
    std::string Text() const;
    void SetText(std::string_view text);
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int n);  // 0: no limit
    QLineEdit* LineEdit() const { return edit_; }

private:
    QLineEdit* edit_;
    int maxLength_ = 0;
};

// Text of ours shown by Qt: 8-bit text is UTF-8 on this desktop.
QString ToQString(std::string_view utf8);
std::string FromQString(const QString& s);

}  // namespace bytefold
