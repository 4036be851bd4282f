// The exception family every user-caused error travels as; each carries its user-facing message.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace bytefold {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The class name, as error reports and tools print it.
    virtual const char* ClassName() const { return "Exception"; }

private:
    std::string message_;
};

#define BYTEFOLD_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* ClassName() const override { return #Name; }           \
    }

// The silent one: a run the user stopped ends with it, and no box is shown for it.
BYTEFOLD_EXCEPTION(EAbort, Exception);
BYTEFOLD_EXCEPTION(EConvertError, Exception);
BYTEFOLD_EXCEPTION(EOutOfMemory, Exception);
BYTEFOLD_EXCEPTION(EStreamError, Exception);
BYTEFOLD_EXCEPTION(EFileStreamError, EStreamError);
BYTEFOLD_EXCEPTION(EFOpenError, EFileStreamError);
BYTEFOLD_EXCEPTION(EReadError, EStreamError);
BYTEFOLD_EXCEPTION(EExternal, Exception);
BYTEFOLD_EXCEPTION(EIntError, EExternal);
BYTEFOLD_EXCEPTION(EDivByZero, EIntError);

#undef BYTEFOLD_EXCEPTION

// The messages, in one place so that every raiser and every test agree.
namespace messages {
std::string CannotOpenFile(std::string_view path);        // "Cannot open file %s"
std::string InvalidInteger(std::string_view text);        // "'%s' is not a valid integer value"
inline constexpr std::string_view StreamRead = "Stream read error";
inline constexpr std::string_view OutOfMemoryStream = "Out of memory while expanding memory stream";
inline constexpr std::string_view DivisionByZero = "Division by zero";
inline constexpr std::string_view OutOfMemory = "Out of memory";
inline constexpr std::string_view OperationAborted = "Operation aborted";
// A paste of another program's text that could not be had.
inline constexpr std::string_view PasteRefused = "Cannot paste: the program that holds the clipboard refused to give its text";
inline constexpr std::string_view PasteOwnerGone = "Cannot paste: the program that held the clipboard went away before its text was read";
inline constexpr std::string_view PasteStalled = "Cannot paste: the program that holds the clipboard stopped sending its text";
inline constexpr std::string_view PasteNoText = "Cannot paste: the clipboard holds no text";
}  // namespace messages

}  // namespace bytefold
