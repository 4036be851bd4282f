// What other programs read of a copy: the texts a copy is tried with, small and across the ends of
// the blocks a big copy is handed over in, what each target must read as, a text to paste, and
// another program reading while this program serves it.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstddef>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "view/Big5.h"
#include "view/ViewClipboard.h"

namespace bytefold::uitest {

// A copy's text: its bytes and their UTF-8, as a program reading it must get it.
struct Copied {
    const char* what;
    std::string bytes, text;
};

// A small copy, and one of several blocks of 256 KiB (what a big copy is handed over in) with a
// pair, a CR LF and a lead byte cut by block ends, Latin-1's own characters (U+00D7, U+00B0), a
// control byte and bytes that do not decode.
inline std::vector<Copied> Copies() {
    // What a reader gets for a byte that does not decode, in UTF-8.
    const std::string replaced = QString(QChar(static_cast<char16_t>(Big5Codec::kReplacementCharacter))).toStdString();
    const char* start = "x\xa4\xa4\x80\x01\r\ny\rz\n\xa1\xd1\xa2\x58";
    const std::string shown = "x\xe4\xb8\xad" + replaced + "\x01\ny\nz\n\xc3\x97\xc2\xb0";
    std::string bytes = start, text = shown;
    const std::size_t block = std::size_t{1} << 18;
    // Each pushes the bytes to one before a block's end, then puts `across` there.
    const auto upTo = [&](std::size_t end, char fill, const char* across, const std::string& as) {
        text.append(end - 1 - bytes.size(), fill);
        bytes.append(end - 1 - bytes.size(), fill);
        bytes += across;
        text += as;
    };
    upTo(block, 'a', "\xa4\xa4", "\xe4\xb8\xad");
    upTo(2 * block, 'b', "\r\n", "\n");
    upTo(3 * block, 'c', "\xa1\xd1", "\xc3\x97");
    upTo(4 * block, 'd', "\xa4\xa4", "\xe4\xb8\xad");
    upTo(5 * block, 'e', "\xa4", replaced);  // a lead byte with nothing after it, at the very end
    return {{"small", std::string(start) + "\xa4", shown + replaced}, {"big", bytes, text}};
}

// What a target must read as, from the whole text at once: UTF-8 as it is; Latin-1 as Qt makes it
// ("?" for what it cannot hold); UTF-16 as iconv writes it (a byte order mark, then this
// machine's order); the bytes themselves.
inline std::string Expected(TextForm form, const Copied& copy) {
    const QString text = QString::fromStdString(copy.text);
    switch (form) {
    case TextForm::Utf8:
        return copy.text;
    case TextForm::Latin1:
        return text.toLatin1().toStdString();
    case TextForm::Utf16: {
        const QString marked = QChar(0xFEFF) + text;
        return std::string(reinterpret_cast<const char*>(marked.utf16()), static_cast<std::size_t>(marked.size()) * 2);
    }
    case TextForm::Bytes:
        return copy.bytes;
    }
    return {};
}

// UTF-8 of some length, with what a conversion may get wrong at a block's end lying across every
// 4096-byte chunk's end and across the 1 MiB slices a property is read in: a three-byte
// character, a CR and its LF, a four-byte character outside Big5.
inline std::string AwkwardText(std::size_t size) {
    const std::string pieces[] = {"\xe4\xb8\xad", "\r\n", "\xf0\x9f\x98\x80", "\r", "\xe2\x80\xa8", "\n"};
    std::string text = "a\xe4\xb8\xad\xe6\x96\x87\r\nb\xc3\xa9\rc\xe2\x80\xa9";
    std::size_t next = 0;
    for (std::size_t end = 4096; text.size() < size; end += 4096) {
        const std::string& across = pieces[next++ % std::size(pieces)];
        while (text.size() + 1 < end) text += static_cast<char>('a' + text.size() % 26);
        text += across;  // its first byte before `end`, the rest after
    }
    return text;
}

// What the reading program (`xclip`, `wl-paste`) prints given ARGUMENTS, while this program's
// event loop serves it; a failure when it has not finished within the tests' patience.
inline QByteArray ReaderOutput(const QString& reader, const QStringList& arguments) {
    QProcess process;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    process.start(reader, arguments);
    deadline.start(kPatienceMs);
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << reader.toStdString() << " read nothing within " << kPatienceMs / 1000 << " s: " << arguments.join(' ').toStdString();
        return {};
    }
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

}  // namespace bytefold::uitest
