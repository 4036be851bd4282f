// Form1 driven as a person would: its start, clicks with the real file dialog, errors in boxes.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include "TestWindow.h"
#include "forms/FileDialog.h"
#include "reference/ReferenceModel.h"
#include "forms/Colours.h"

namespace bytefold {
namespace {

using uitest::Form1Test;
using testutil::TempDir;

TEST_F(Form1Test, StartsAsItsDescriptionSays) {
    EXPECT_EQ(Form1->Caption(), "Form1");
    EXPECT_EQ(Form1->Widget()->windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(Form1->Widget()->palette().color(QPalette::Window), ToQColor(clBtnFace));

    struct Bounds {
        TControl* control;
        int left, top, width, height;
    };
    const Bounds bounds[] = {
        {Form1, 192, 107, 696, 480},
        {Form1->Button1, 256, 72, 75, 25},
        {Form1->Edit1, 232, 104, 121, 32},
        {Form1->RichEdit1, 232, 144, 225, 225},
    };
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.control->Name());
        EXPECT_EQ(b.control->Left(), b.left);
        EXPECT_EQ(b.control->Top(), b.top);
        EXPECT_EQ(b.control->Width(), b.width);
        EXPECT_EQ(b.control->Height(), b.height);
        EXPECT_EQ(b.control->Font().Height(), -19);
        EXPECT_EQ(b.control->Font().Name(), "MS Sans Serif");
        EXPECT_EQ(b.control->Font().Color(), clWindowText);
        EXPECT_EQ(b.control->Widget()->font().pixelSize(), 19);
    }
    EXPECT_EQ(Form1->Font().Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(Form1->RichEdit1->Font().Charset(), CHINESEBIG5_CHARSET);
    EXPECT_FALSE(Form1->RichEdit1->ParentFont());
    EXPECT_TRUE(Form1->Button1->ParentFont());

    EXPECT_EQ(Form1->Button1->Caption(), "Button1");
    EXPECT_TRUE(Form1->Button1->OnClick());
    EXPECT_EQ(Form1->Edit1->Text(), "2");
    EXPECT_EQ(Form1->Edit1->MaxLength(), 0);
    EXPECT_EQ(Form1->RichEdit1->Length(), 0);

    // The settings no description gives.
    const RichView& view = Form1->RichEdit1->View();
    EXPECT_TRUE(view.WordWrap());
    EXPECT_TRUE(view.HideSelection());
    EXPECT_FALSE(view.ReadOnly());
    EXPECT_EQ(view.MaxLength(), 0);
    const TOpenDialog& dialog = *Form1->OpenDialog1;
    EXPECT_TRUE(dialog.HasOption(TOpenOption::ofHideReadOnly));
    EXPECT_TRUE(dialog.HasOption(TOpenOption::ofEnableSizing));
    EXPECT_FALSE(dialog.HasOption(TOpenOption::ofFileMustExist));
    EXPECT_FALSE(dialog.HasOption(TOpenOption::ofPathMustExist));
    EXPECT_TRUE(dialog.Filter().empty() && dialog.Title().empty() && dialog.InitialDir().empty() && dialog.DefaultExt().empty());

    // Tab order: the button, the edit field, the view.
    EXPECT_EQ(Form1->Button1->Widget()->nextInFocusChain(), Form1->Edit1->Widget());
    EXPECT_EQ(Form1->Edit1->Widget()->nextInFocusChain(), Form1->RichEdit1->Widget());
    EXPECT_EQ(Application->MainForm(), Form1);
}

struct FileRun {
    const char* what;
    const char* file;
    std::size_t size;
    const char* width;
    const char* text;  // the view's text after the click
    std::vector<std::int64_t> blue;
    bool red;  // the whole text red instead
};

const FileRun kRuns[] = {
    {"seven bytes by 2", "ABCDEFG", 7, "2", "AB\r\nCD\r\nEF\r\nG\r\n", {0, 4, 8, 12}, false},
    {"eight bytes by 2 end in an empty chunk", "ABCDEFGH", 8, "2", "AB\r\nCD\r\nEF\r\nGH\r\n\r\n", {0, 4, 8, 12, 16}, false},
    {"three bytes by 2", "ABC", 3, "2", "AB\r\nC\r\n", {0, 4}, false},
    {"width of the file is all red", "ABC", 3, "3", "ABC", {}, true},
    {"hex width past the file is all red", "ABC", 3, " $10", "ABC", {}, true},
    {"empty file", "", 0, "2", "", {}, false},
    {"text ends at the first zero byte", "AB\0CD", 5, "2", "AB\r\n\r\n\r\n", {0, 4, 8}, false},
};

void PrintTo(const FileRun& run, std::ostream* os) { *os << run.what; }

class ClickOnFile : public Form1Test, public ::testing::WithParamInterface<FileRun> {};

TEST_P(ClickOnFile, GivesTheTextAndColoursOfTheProcedure) {
    const FileRun& run = GetParam();
    TempDir dir;
    const std::string path = dir.Write("sample.txt", std::string(run.file, run.size));
    Form1->Edit1->LineEdit()->selectAll();
    driver::TypeInto(Form1->Edit1->LineEdit(), QString::fromLatin1(run.width));
    Click(path);
    EXPECT_EQ(ViewText(), run.text);
    std::vector<std::pair<std::int64_t, TColor>> expected;
    if (run.red) {
        for (std::size_t p = 0; p < std::string_view(run.text).size(); ++p) expected.emplace_back(p, clRed);
    } else {
        for (std::int64_t p : run.blue) {
            if (p < static_cast<std::int64_t>(std::string_view(run.text).size())) expected.emplace_back(p, clBlue);
        }
    }
    EXPECT_EQ(Coloured(), expected);
    EXPECT_EQ(Form1->OpenDialog1->FileName(), path);
}

INSTANTIATE_TEST_SUITE_P(Files, ClickOnFile, ::testing::ValuesIn(kRuns), testutil::NamedByWhat());

// Files whose chunks hold line breaks, Big5 pairs or more than the view's width: the view, with
// its real font and word wrap, still shows exactly the chunks in order, every byte once.
TEST_F(Form1Test, ShowsTheChunksWhateverTheFileHoldsAndHoweverTheViewWraps) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    std::string big5;
    for (int i = 0; i < 40; ++i) big5 += "\xa4\xa4\xa4\xe5\xa6\x72 ab\r\n";
    struct Case {
        const char* what;
        std::string file;
        int width;
    };
    const Case cases[] = {
        {"every byte but zero", everyByte, 5},
        {"two lines of ASCII", "Hello world, this is ASCII text.\nSecond line", 30},
        {"three LF lines", "First line\nSecond line\nThird and last line\n", 10},
        {"Big5 in CR LF lines, chunks wider than the view", big5, 24},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("sample.txt", c.file);
        Form1->Edit1->SetText(std::to_string(c.width));
        Click(path);
        const std::string chunks = reference::Chunks(c.file, c.width, static_cast<std::int64_t>(c.file.size()) / c.width + 1);
        EXPECT_EQ(ViewText(), chunks);
        std::vector<std::pair<std::int64_t, TColor>> blue;
        for (std::size_t p = 0; p < chunks.size(); p += static_cast<std::size_t>(c.width) + 2) blue.emplace_back(p, clBlue);
        EXPECT_EQ(Coloured(), blue);
        // And it paints them: the lines in view hold chunk starts in blue and bytes in the text colour.
        QApplication::processEvents();
        const QImage painted = RenderView();
        EXPECT_TRUE(Holds(painted, ToQColor(clBlue))) << "no blue painted";
        EXPECT_TRUE(Holds(painted, ToQColor(Form1->RichEdit1->Document().DefaultColour()))) << "no text painted in the text colour";
    }
}

TEST_F(Form1Test, CancelLeavesTheViewEmpty) {
    TempDir dir;
    Click(dir.Write("a.txt", "ABCDEFG"));
    ASSERT_FALSE(ViewText().empty());
    Click(std::nullopt);
    EXPECT_EQ(ViewText(), "");
    EXPECT_EQ(Form1->RichEdit1->Length(), 0);
}

TEST_F(Form1Test, TheLastPathFillsTheNameBoxNextTime) {
    TempDir dir;
    const std::string path = dir.Write("remembered.txt", "xyz");
    Click(path);
    QString shown;
    driver::Soon([&shown] {
        FileDialog* d = driver::VisibleFileDialog();
        if (!d) return false;
        shown = d->ShownChoice();
        return driver::CancelFileDialog();
    });
    Form1->Button1->Click();
    EXPECT_EQ(shown.toStdString(), path);
}

struct Failure {
    const char* what;
    const char* fileName;  // in the test's folder
    const char* content;   // null: the file is not made
    const char* width;
    std::string (*text)(const std::string& path);  // the box's text
    const char* viewAfter;
};

const Failure kFailures[] = {
    {"missing file", "gone.txt", nullptr, "2", [](const std::string& p) { return "Cannot open file " + p + "."; }, ""},
    {"missing file whose name ends in a period", "gone.", nullptr, "2", [](const std::string& p) { return "Cannot open file " + p; }, ""},
    {"width that is not a number", "f.txt", "ABC", "abc", [](const std::string&) { return std::string("'abc' is not a valid integer value."); }, ""},
    {"width with a space after", "f.txt", "ABC", "12 ", [](const std::string&) { return std::string("'12 ' is not a valid integer value."); }, ""},
    {"width zero", "f.txt", "ABC", "0", [](const std::string&) { return std::string("Division by zero."); }, "ABC"},
    {"width minus two", "f.txt", "ABC", "-2", [](const std::string&) { return std::string("Division by zero."); }, "ABC"},
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.what; }

class ClickError : public Form1Test, public ::testing::WithParamInterface<Failure> {};

TEST_P(ClickError, ShowsItsBoxAndTheNextClickRunsAfresh) {
    const Failure& f = GetParam();
    TempDir dir;
    const std::string path = f.content ? dir.Write(f.fileName, f.content) : dir / f.fileName;
    Form1->Edit1->SetText(f.width);
    const auto box = ClickExpectingBox(path);
    ASSERT_TRUE(box) << "no error box";
    EXPECT_EQ(box->text.toStdString(), f.text(path));
    EXPECT_EQ(box->title.toStdString(), Application->Title());
    EXPECT_EQ(box->title, QStringLiteral("ui_test"));
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_EQ(box->buttonCount, 1);
    EXPECT_EQ(ViewText(), f.viewAfter);

    // The window goes on: the next click does the job.
    Form1->Edit1->SetText("2");
    Click(dir.Write("ok.txt", "ABC"));
    EXPECT_EQ(ViewText(), "AB\r\nC\r\n");
}

INSTANTIATE_TEST_SUITE_P(Each, ClickError, ::testing::ValuesIn(kFailures), testutil::NamedByWhat());

// The width field lays out only the stretch around its caret once its text is long (a pasted
// megabyte would otherwise be shaped on every paint): drawn so, it must look as Qt's own field
// does after the same steps, scrolled as Qt scrolls it. With whole-pixel advances (full hinting)
// the pictures are the same to the pixel; with fractional ones a glyph may sit a part of a pixel
// apart, since Qt places the stretch by the widths of every character before it.
TEST_F(Form1Test, ALongWidthTextIsDrawnAsQtsOwnFieldDrawsIt) {
    QLineEdit* field = Form1->Edit1->LineEdit();
    QFont font = field->font();
    font.setHintingPreference(QFont::PreferFullHinting);
    QLineEdit plain;
    for (QLineEdit* e : {field, &plain}) e->setFont(font);
    plain.setPalette(field->palette());
    plain.resize(field->size());
    const QString tail = QStringLiteral("1234567890") + QString::fromUtf8("\xe4\xb8\xad\xf0\x9f\x98\x80");
    const QString longText = QString(20000, QLatin1Char('7')) + tail;
    // Each step is taken in both fields, and both are drawn after it.
    const std::pair<const char*, std::function<void(QLineEdit&)>> steps[] = {
        {"a long text, caret at the end", [&](QLineEdit& e) { e.setText(longText); }},
        {"caret moved left within the field", [](QLineEdit& e) { e.cursorBackward(false, 3); }},
        {"caret moved left past the field's edge", [](QLineEdit& e) { e.cursorBackward(false, 40); }},
        {"caret moved right within the field", [](QLineEdit& e) { e.cursorForward(false, 2); }},
        {"caret at the start", [](QLineEdit& e) { e.home(false); }},
        {"caret moved right within the field at the start", [](QLineEdit& e) { e.cursorForward(false, 4); }},
        {"the end selected backwards", [](QLineEdit& e) { e.end(false); e.cursorBackward(true, 5); }},
        {"all selected", [](QLineEdit& e) { e.selectAll(); }},
        {"a jump far into the text", [](QLineEdit& e) { e.setCursorPosition(12345); }},
        {"a short width typed over it", [](QLineEdit& e) { e.setText(QStringLiteral("4096")); }},
    };
    // Neither has the focus: no caret blinking in one picture and not in the other.
    Form1->Button1->Widget()->setFocus();
    ASSERT_FALSE(field->hasFocus());
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step(*field);
        step(plain);
        const QImage drawn = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage qts = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(drawn == qts) << "the field's picture differs from Qt's own";
    }
}

TEST(ErrorBox, AppendsAPeriodOnlyAfterACharacterAboveIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"Division by zero", "Division by zero."}, {"ends.", "ends."}, {"ends ", "ends "}, {"", ""},
        {"a-", "a-"}, {"a/", "a/."}, {"a0", "a0."}, {"\xe4\xb8\xad", "\xe4\xb8\xad."},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

TEST(ErrorBox, TitleIsTheExecutableNameCutAtItsFirstPeriod) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/bytefold", "bytefold"}, {"BYTEFOLD.EXE", "Bytefold"}, {"/a.b/Project1.tar.gz", "Project1"},
        {"ui_test", "ui_test"}, {"/x/MyTool", "Mytool"}, {"/x/PROJECT1.EXE", "Project1"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(TitleFromExecutable(path), title) << path;
}

}  // namespace
}  // namespace bytefold
