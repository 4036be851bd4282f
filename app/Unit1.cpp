#include "app/Unit1.h"

#include "Unit1Form.h"
#include "reflow/Reflow.h"

namespace bytefold {

TForm1* Form1 = nullptr;

BYTEFOLD_DEFINE_CLASS(TForm1, TForm, MadeByName::No,
    .fields = {
        props::Field("Button1", &TForm1::Button1),
        props::Field("Edit1", &TForm1::Edit1),
        props::Field("RichEdit1", &TForm1::RichEdit1),
        props::Field("OpenDialog1", &TForm1::OpenDialog1),
    },
    .methods = {props::Method("Button1Click", &TForm1::Button1Click)});

namespace {
const bool registered = (RegisterFormResource("TForm1", kUnit1Form), true);
}  // namespace

void TForm1::Button1Click(TObject* /*Sender*/) { RunReflow(*RichEdit1, *OpenDialog1, *Edit1); }

}  // namespace bytefold
