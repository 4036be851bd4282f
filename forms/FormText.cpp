/*
 * Turns the text of a form description into a tree of objects in one pass, by recursive descent.
 * The parser holds a single token: Advance replaces it with the next one from the text, and the
 * grammar methods look at it, decide, and move on. Each grammar method starts with its first token
 * current and leaves the token after its construct current. Names of classes and properties are
 * not checked here, only their syntax. The first fault raises an exception with its line, so no
 * partial tree is ever returned.
 */
#include "forms/FormText.h"

#include <cstdint>

namespace bytefold {
namespace {

struct Token {
    enum class Kind { Name, Integer, String, Symbol, End };
    Kind kind = Kind::End;
    std::string text;  // name, string bytes, or the symbol
    std::int64_t integer = 0;
    int line = 1;
};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The -1 for anything that is not a hex digit is what ends the digit loop in Number.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one to four bytes by the size of the code. Code 233 takes the two-byte branch: 233 >> 6
// is 3, giving 0xC3, and 233 & 0x3F is 0x29, giving 0xA9. String refuses codes above 0x10FFFF, so
// four bytes suffice.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Parser {
public:
    // Loads the first token, since the grammar methods expect one to be current already.
    explicit Parser(std::string_view text) : text_(text) { Advance(); }

    FormObject Document() {
        FormObject root = Object();
        if (token_.kind != Token::Kind::End) Fail("nothing may follow the last 'end'");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const { FailAtLine(token_.line, what); }

    bool IsSymbol(char c) const { return token_.kind == Token::Kind::Symbol && token_.text.size() == 1 && token_.text[0] == c; }
    // The words object and end are ordinary Name tokens, recognised only where the grammar asks
    // for them, so neither can begin a property name.
    bool IsWord(std::string_view w) const { return token_.kind == Token::Kind::Name && SameName(token_.text, w); }
    void Expect(char c, const char* after) {
        if (!IsSymbol(c)) Fail(std::string("'") + c + "' was expected " + after);
        Advance();
    }
    // The name is copied before Advance, which overwrites token_.
    std::string ExpectName(const char* what) {
        if (token_.kind != Token::Kind::Name) Fail(std::string(what) + " was expected");
        std::string name = token_.text;
        Advance();
        return name;
    }

    // Calls itself for nested objects, each call consuming its own 'end'. Properties and children
    // may be mixed in the text but go into separate lists, so their order relative to each other
    // is not kept.
    FormObject Object() {
        if (!IsWord("object")) Fail("'object' was expected");
        FormObject o;
        o.line = token_.line;
        Advance();
        o.name = ExpectName("an object name");
        Expect(':', "after the object name");
        o.className = ExpectName("a class name");
        while (!IsWord("end")) {
            // Without this test the end of the text would reach Property and be reported as a
            // missing property name instead of a missing 'end'.
            if (token_.kind == Token::Kind::End) Fail("'end' of " + o.name + " was expected");
            if (IsWord("object")) {
                o.children.push_back(Object());
            } else {
                o.properties.push_back(Property());
            }
        }
        Advance();
        return o;
    }

    // The dots are tokens of their own, so spaces around them are dropped and the parts are joined
    // again as one dotted name.
    FormProperty Property() {
        FormProperty p;
        p.name = ExpectName("a property name");
        while (IsSymbol('.')) {
            Advance();
            p.name += '.';
            p.name += ExpectName("a property name after '.'");
        }
        Expect('=', "after " + p.name);
        p.value = Value();
        return p;
    }

    void Expect(char c, const std::string& after) { Expect(c, after.c_str()); }

    FormValue Value() {
        FormValue v;
        v.line = token_.line;
        switch (token_.kind) {
            case Token::Kind::Integer:
                v.kind = FormValue::Kind::Integer;
                v.integer = token_.integer;
                Advance();
                return v;
            case Token::Kind::Name:
                v.kind = FormValue::Kind::Identifier;
                v.text = token_.text;
                Advance();
                return v;
            case Token::Kind::String:
                v.kind = FormValue::Kind::String;
                v.text = token_.text;
                Advance();
                while (IsSymbol('+')) {  // a long string continued on the next line
                    Advance();
                    if (token_.kind != Token::Kind::String) Fail("a string was expected after '+'");
                    v.text += token_.text;
                    Advance();
                }
                return v;
            case Token::Kind::Symbol:
                // The sign is a separate token, so Number sees digits only and the value is
                // negated here: -19 arrives as '-' and 19.
                if (IsSymbol('-')) {
                    Advance();
                    if (token_.kind != Token::Kind::Integer) Fail("a number was expected after '-'");
                    v.kind = FormValue::Kind::Integer;
                    v.integer = -token_.integer;
                    Advance();
                    return v;
                }
                if (IsSymbol('[')) {
                    Advance();
                    v.kind = FormValue::Kind::Set;
                    // An empty set, [], leaves items empty. After a comma a name is required, so a
                    // trailing comma is an error.
                    if (!IsSymbol(']')) {
                        v.items.push_back(ExpectName("a name in the set"));
                        while (IsSymbol(',')) {
                            Advance();
                            v.items.push_back(ExpectName("a name in the set"));
                        }
                    }
                    Expect(']', "to close the set");
                    return v;
                }
                // Fail does not return, so control cannot fall into the next case.
                Fail("'" + token_.text + "' does not start a value this reader knows");
            case Token::Kind::End:
                break;
        }
        Fail("a value was expected");
    }

    void Advance() {
        SkipSpace();
        // A fresh token has kind End, so returning at the end of the text is enough to report it,
        // however often Advance is called.
        token_ = Token{};
        token_.line = line_;
        if (pos_ >= text_.size()) return;
        const char c = text_[pos_];
        if (IsNameStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && (IsNameStart(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
            token_.kind = Token::Kind::Name;
            token_.text = std::string(text_.substr(start, pos_ - start));
        } else if (IsDigit(c) || c == '$') {
            Number();
        } else if (c == '\'' || c == '#') {
            String();
        } else {
            token_.kind = Token::Kind::Symbol;
            token_.text = std::string(1, c);
            ++pos_;
        }
    }

    // The one place that counts lines: no other token can contain a line feed, as a quoted string
    // must close on its own line.
    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    void Number() {
        token_.kind = Token::Kind::Integer;
        const int base = text_[pos_] == '$' ? 16 : 10;
        if (base == 16) ++pos_;
        std::int64_t value = 0;
        int digits = 0;
        while (pos_ < text_.size()) {
            const int d = base == 16 ? HexValue(text_[pos_]) : (IsDigit(text_[pos_]) ? text_[pos_] - '0' : -1);
            if (d < 0) break;
            value = value * base + d;
            // Tested after every digit, so value cannot overflow its 64 bits however many digits
            // follow. 4294967295 is accepted and 4294967296 is not.
            if (value > 0xFFFFFFFFll) Fail("the number is too large");
            ++digits;
            ++pos_;
        }
        // Only '$' can lead here without a digit, since a decimal number is entered on its first
        // one.
        if (digits == 0) Fail("a hexadecimal digit was expected after '$'");
        // Refuses text such as 1.5 or 12ab, which would otherwise split into a number and a stray
        // token.
        if (pos_ < text_.size() && (IsNameStart(text_[pos_]) || text_[pos_] == '.')) Fail("this reader takes whole numbers only");
        token_.integer = value;
    }

    // Quoted pieces and # codes that touch form one token: 'a'#66'c' gives aBc. The loop ends at
    // the first character that starts neither, so pieces separated by space need the '+' that
    // Value handles.
    void String() {
        token_.kind = Token::Kind::String;
        while (pos_ < text_.size()) {
            if (text_[pos_] == '\'') {
                ++pos_;
                for (;;) {
                    if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("the string is not closed on its line");
                    if (text_[pos_] == '\'') {
                        // A doubled quote stands for one quote and keeps the string open, so
                        // 'It''s' gives It's; a single one closes the piece.
                        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                            token_.text += '\'';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    token_.text += text_[pos_++];
                }
            } else if (text_[pos_] == '#') {
                ++pos_;
                std::uint32_t code = 0;
                int digits = 0;
                while (pos_ < text_.size() && IsDigit(text_[pos_])) {
                    code = code * 10 + static_cast<std::uint32_t>(text_[pos_++] - '0');
                    // Checking inside the loop also keeps code from wrapping around on a long run
                    // of digits.
                    if (code > 0x10FFFF) Fail("the character code is too large");
                    ++digits;
                }
                if (digits == 0) Fail("a character code was expected after '#'");
                AppendUtf8(token_.text, code);
            } else {
                return;
            }
        }
    }

    // A view of the caller's text, which must outlive the parser; the tree holds its own copies.
    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    Token token_;
};

}  // namespace

void FailAtLine(int line, const std::string& what) {
    throw EReadError("Form description, line " + std::to_string(line) + ": " + what);
}

FormObject ParseFormText(std::string_view text) { return Parser(text).Document(); }

}  // namespace bytefold
