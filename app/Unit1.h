// Unit1: the main window, TForm1, laid out by its stored description (Unit1.dfm).
#pragma once

#include "forms/Controls.h"
#include "forms/Dialogs.h"
#include "forms/Forms.h"
#include "forms/RichEdit.h"

namespace bytefold {

class TForm1 : public TForm {
    BYTEFOLD_CLASS_INFO
public:  // published: the stored description fills these and binds Button1's click by name
    TButton* Button1 = nullptr;
    TEdit* Edit1 = nullptr;
    TRichEdit* RichEdit1 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    void Button1Click(TObject* Sender);

public:
    explicit TForm1(TComponent* Owner) : TForm(Owner) {}
    // Once the description has made the controls: what screen readers call them and say they are for.
    void Loaded() override;
};

extern TForm1* Form1;

}  // namespace bytefold
