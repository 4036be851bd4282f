#include "forms/RichEdit.h"

#include "forms/Forms.h"

namespace bytefold {

namespace {
// A view on a form acts as every event handler of the form does: errors go to the application's
// error box, and a long paste shows the application busy.
class FormViewHost final : public ViewHost {
public:
    void Act(const std::function<void()>& action) override { Dispatch(action); }
    void BeginBusy() override {
        if (Application) Application->BeginBusy();
    }
};
FormViewHost formViewHost;
}  // namespace

BYTEFOLD_DEFINE_CLASS(TRichEdit, TControl, MadeByName::Yes,
    .properties = {
        {"WordWrap", props::Boolean(&TRichEdit::SetWordWrap)},
        {"HideSelection", props::Boolean(&TRichEdit::SetHideSelection)},
        {"ReadOnly", props::Boolean(&TRichEdit::SetReadOnly)},
        {"MaxLength", props::Integer(&TRichEdit::SetMaxLength)},
    });

TRichEdit::TRichEdit(TComponent* owner)
    : TControl(owner, new RichView), view_(static_cast<RichView*>(Widget())), doc_(&view_->Document()) {
    view_->SetHost(&formViewHost);
    view_->setBackgroundRole(QPalette::Base);
    SetColor(clWindow);
    FontChanged();
}

void TRichEdit::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    if (!Loading()) view_->UpdateLayout();  // a hidden widget hears of its new size only when shown; the layout may be used before
}

void TRichEdit::FontChanged() {
    TControl::FontChanged();
    if (!view_) return;  // still being made
    doc_->SetDefaultColour(Font().Color());
    view_->UpdateLayout();
}

}  // namespace bytefold
