// TRichEdit: the rich text view as a control of a form, with the operations the click procedure uses.
#pragma once

#include <string>
#include <string_view>

#include "forms/Controls.h"
#include "view/RichView.h"

namespace bytefold {

class TRichEdit : public TControl {
    BYTEFOLD_CLASS_INFO
public:
    explicit TRichEdit(TComponent* owner);

    RichView& View() const { return *view_; }
    RichDocument& Document() const { return *doc_; }

    // The operations the click procedure uses; positions count bytes, a CR LF two.
    void Clear() { doc_->Clear(); }
    void SetText(const SharedText& text) { doc_->SetText(text); }
    void SetText(const ChunkText& chunks) { doc_->SetText(chunks); }
    std::string Text() const { return doc_->Text(); }
    Pos Length() const { return doc_->Length(); }
    void ReplaceLine(Pos line, std::string_view text) { doc_->ReplaceLine(line, text); }
    // The document's bulk form of the colouring loop.
    void ColourEvery(Pos stride, Pos last, TColor colour) { doc_->ColourEvery(stride, last, colour); }
    void SetSelStart(Pos p) { doc_->SetSelStart(p); }
    void SetSelLength(Pos n) { doc_->SetSelLength(n); }
    void SetSelColour(TColor colour) { doc_->SetSelColour(colour); }

    void SetWordWrap(bool on) { view_->SetWordWrap(on); }
    void SetHideSelection(bool on) { view_->SetHideSelection(on); }
    void SetReadOnly(bool on) { view_->SetReadOnly(on); }
    void SetMaxLength(int n) { view_->SetMaxLength(n); }

    void SetBounds(int left, int top, int width, int height) override;

protected:
    void FontChanged() override;

private:
    RichView* view_;
    RichDocument* doc_;
};

}  // namespace bytefold
