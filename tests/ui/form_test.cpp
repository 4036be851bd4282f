// The stored form description: what it holds, and what a broken one raises.
#include <gtest/gtest.h>

#include "TestWindow.h"
#include "forms/FormText.h"

namespace bytefold {
namespace {

using uitest::StoredDescription;

// The stored text is parsed alone here, with no form built, so a failure points at the parser or
// the text and not at the reading of properties.
TEST(FormText, ParsesTheStoredDescriptionIntoItsObjectsAndValues) {
    const FormObject root = ParseFormText(StoredDescription());
    EXPECT_EQ(root.name, "Form1");
    EXPECT_EQ(root.className, "TForm1");
    // An assertion and not an expectation, because the loop and the check after it index four
    // children and would run past the end of a shorter list.
    ASSERT_EQ(root.children.size(), 4u);
    const char* const expected[][2] = {{"Button1", "TButton"}, {"Edit1", "TEdit"}, {"RichEdit1", "TRichEdit"}, {"OpenDialog1", "TOpenDialog"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(root.children[i].name, expected[i][0]);
        EXPECT_EQ(root.children[i].className, expected[i][1]);
    }
    EXPECT_TRUE(root.children[3].properties.empty());
}

TEST(FormText, ReadsEachKindOfValue) {
    // The text puts one property of each notation on its own line. $1F is hexadecimal, 1 * 16 + 15
    // = 31. In S the doubled quote stands for one quote, #65#66 are the characters A and B, and
    // the plus joins both parts into it'sAB.
    const FormObject o = ParseFormText(
        "object A: TB\n"
        "  N = -19\n  H = $1F\n  S = 'it''s' + #65#66\n  I = clRed\n  E = []\n  F = [fsBold, fsItalic]\n  Font.Name = 'x'\n"
        "end\n");
    ASSERT_EQ(o.properties.size(), 7u);
    struct Case {
        const char* name;
        FormValue::Kind kind;
        std::int64_t integer;
        const char* text;
        std::size_t items;
    };
    // Rows stand in the order of the lines in the text, since the loop pairs them with the
    // properties by index. A new property needs its row at the same place, and the two counts of 7
    // changed.
    const Case cases[] = {
        {"N", FormValue::Kind::Integer, -19, "", 0},    {"H", FormValue::Kind::Integer, 31, "", 0},
        {"S", FormValue::Kind::String, 0, "it'sAB", 0}, {"I", FormValue::Kind::Identifier, 0, "clRed", 0},
        {"E", FormValue::Kind::Set, 0, "", 0},           {"F", FormValue::Kind::Set, 0, "", 2},
        {"Font.Name", FormValue::Kind::String, 0, "x", 0},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(cases[i].name);
        const FormProperty& p = o.properties[i];
        EXPECT_EQ(p.name, cases[i].name);
        EXPECT_EQ(p.value.kind, cases[i].kind);
        EXPECT_EQ(p.value.integer, cases[i].integer);
        // Text is compared for strings and identifiers only, so the empty text in the Integer and
        // Set rows is not checked. The integer and the item count are compared for every kind: a
        // string must leave them at 0.
        if (p.value.kind != FormValue::Kind::Integer && p.value.kind != FormValue::Kind::Set) {
            EXPECT_EQ(p.value.text, cases[i].text);
        }
        EXPECT_EQ(p.value.items.size(), cases[i].items);
    }
}

// Each broken description is the stored one with one change; start-up fails naming what is wrong.
struct Broken {
    const char* what;
    // Only the first occurrence is changed, so this must be long enough, indentation included, to
    // hit the intended object first. The row that expects Button1.Left relies on that.
    const char* find;
    // May be empty, which deletes the found text, as the row for the published field without a
    // component does.
    const char* replace;
    const char* named;  // the message names this
};

const Broken kBroken[] = {
    {"unknown class", "object Button1: TButton", "object Button1: TButtn", "TButtn"},
    {"unknown property", "    Left = 256", "    Lefty = 256", "Lefty"},
    {"unknown nested property", "  Font.Height = -19", "  Font.Size = -19", "Size"},
    {"unknown method", "OnClick = Button1Click", "OnClick = Button2Click", "Button2Click"},
    {"string for an integer", "    Left = 256", "    Left = 'abc'", "Button1.Left"},
    {"integer for a boolean", "    ParentFont = False", "    ParentFont = 3", "RichEdit1.ParentFont"},
    {"integer for a string", "    Text = '2'", "    Text = 2", "Edit1.Text"},
    {"unknown colour", "  Color = clBtnFace", "  Color = clNoSuchColour", "clNoSuchColour"},
    {"unknown style", "  Font.Style = []\n  OldCreateOrder", "  Font.Style = [fsHuge]\n  OldCreateOrder", "fsHuge"},
    {"unknown character set", "Font.Charset = CHINESEBIG5_CHARSET", "Font.Charset = KLINGON_CHARSET", "KLINGON_CHARSET"},
    {"description of another form", "object Form1: TForm1", "object Form1: TForm2", "TForm2"},
    {"published field without component", "  object OpenDialog1: TOpenDialog\n  end\n", "", "OpenDialog1"},
    {"field of another class", "object Edit1: TEdit", "object Edit1: TButton", "Edit1"},
    {"unclosed string", "Caption = 'Form1'", "Caption = 'Form1", "line 6"},
    {"missing end", "  object OpenDialog1: TOpenDialog\n  end\nend\n", "  object OpenDialog1: TOpenDialog\n  end\n", "'end' of Form1"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Broken.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.what; }

class BrokenDescription : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenDescription, RaisesAReadErrorNamingIt) {
    std::string text = StoredDescription();
    const std::size_t at = text.find(GetParam().find);
    // Stops a row that no longer matches the stored description. Going on would make replace throw
    // std::out_of_range for a position of npos.
    ASSERT_NE(at, std::string::npos) << GetParam().find;
    // The length is that of the text found, not of its replacement: for the first row 23
    // characters give way to 22.
    text.replace(at, std::string(GetParam().find).size(), GetParam().replace);
    TForm1 form(nullptr);
    try {
        // The changed text is handed over directly, so no form resource has to be registered for
        // it.
        ReadForm(form, text);
        FAIL() << "no error for " << GetParam().what;
    } catch (const EReadError& e) {
        // A substring is enough, so the wording around the name may change freely.
        EXPECT_NE(e.Message().find(GetParam().named), std::string::npos) << e.Message();
    }
}

// Makes one test of each row, so a new row in the table needs no other code.
INSTANTIATE_TEST_SUITE_P(Each, BrokenDescription, ::testing::ValuesIn(kBroken), testutil::NamedByWhat());

// The reader knows no class: each one that descriptions may create is in the registry from the
// start, by its own doing, before any form is read; the others are not.
TEST(Classes, EachClassMadeByNameRegistersItself) {
    // Two names are written in another case on purpose: the lookup must ignore case.
    const std::pair<const char*, const ClassInfo*> made[] = {
        {"TButton", &TButton::StaticClass()}, {"tedit", &TEdit::StaticClass()},
        {"TRichEdit", &TRichEdit::StaticClass()}, {"TOPENDIALOG", &TOpenDialog::StaticClass()},
    };
    for (const auto& [name, info] : made) {
        // Compares addresses: the registry must hand out the very object that StaticClass returns,
        // not an equal one.
        EXPECT_EQ(FindClass(name), info) << name;
        EXPECT_NE(info->create, nullptr) << name;
    }
    for (const char* name : {"TComponent", "TControl", "TFont", "TForm", "TForm1", "TApplication"}) {
        EXPECT_EQ(FindClass(name), nullptr) << name << " may not be created by name";
    }
}

// A form class whose stored description names a class nobody registered.
class TBrokenForm : public TForm {
    BYTEFOLD_CLASS_INFO
public:
    explicit TBrokenForm(TComponent* owner) : TForm(owner) {}
};
// The test creates this form through a typed pointer, so it needs no lookup by name.
BYTEFOLD_DEFINE_CLASS(TBrokenForm, TForm, MadeByName::No);

TEST(StartUp, AnErrorInTheDescriptionIsShownInTheErrorBoxAndNoFormIsLeft) {
    // Must come before CreateForm. The form's own class matches, so the unknown class of its child
    // X is the one thing wrong.
    RegisterFormResource("TBrokenForm", "object BrokenForm: TBrokenForm\n  object X: TNoSuchThing\n  end\nend\n");
    // A pointer that is neither null nor valid, never dereferenced here. Had it started as null,
    // the later check could not tell whether CreateForm cleared it.
    TBrokenForm* form = reinterpret_cast<TBrokenForm*>(1);
    std::optional<driver::MessageBoxContent> box;
    // Arranged before the error is shown, because the box would otherwise wait for someone to
    // close it. The result arrives in box, which must therefore outlive the wait.
    driver::ReadAndCloseMessageBoxSoon(box);
    try {
        Application->CreateForm(form);
        FAIL() << "the description was taken";
    } catch (const Exception& e) {
        Application->ShowException(e);  // as main() shows an error that escapes start-up
    }
    EXPECT_EQ(form, nullptr);
    // Guards the dereferences below: box stays empty if no message box was read.
    ASSERT_TRUE(box);
    EXPECT_NE(box->text.indexOf(QStringLiteral("TNoSuchThing")), -1) << box->text.toStdString();
    EXPECT_TRUE(box->text.endsWith(QLatin1Char('.')));
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_EQ(box->buttonCount, 1);
}

}  // namespace
}  // namespace bytefold
