#include "app/Unit1.h"

#include <QString>

#include "Unit1Form.h"
#include "reflow/Reflow.h"
#include "forms/FormAccessible.h"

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

void TForm1::Loaded() {
    TForm::Loaded();
    // Said, never drawn: the window looks as its description says. Button1 is called by its
    // caption, as its users see and say it. A reader says a control's role after its name: the
    // view, a text, is named "File", and heard as "File text".
    Edit1->Widget()->setAccessibleName(QStringLiteral("Chunk width in bytes"));
    Edit1->Widget()->setAccessibleDescription(
        QStringLiteral("How many bytes of the file each line shows: a number, or hexadecimal after $, x or 0x"));
    RichEdit1->Widget()->setAccessibleName(QStringLiteral("File"));
    RichEdit1->Widget()->setAccessibleDescription(QStringLiteral("Empty"));
    Button1->Widget()->setAccessibleDescription(QStringLiteral("Opens a file and shows its text in lines of the chunk width"));
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    // The report passes the procedure's calls on to the view and, however the run ends, tells
    // screen readers what the view shows.
    RunReport report(*RichEdit1, *OpenDialog1);
    RunReflow(report, *OpenDialog1, *Edit1);
}

}  // namespace bytefold
