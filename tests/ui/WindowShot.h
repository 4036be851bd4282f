// reflowrun's window form run as a child process, for the tests that look at the window's picture
// (its scale, its theme): the file written first, then the picture and what --dump printed.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

namespace bytefold::uitest {

// A file of these bytes in the scratch folder; its path, or empty when it could not be written.
inline QString WriteScratchFile(const QTemporaryDir& scratch, const QString& name, const QByteArray& bytes) {
    QFile out(scratch.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return {};
    return out.fileName();
}

struct WindowShot {
    QImage picture;
    std::string out;  // what --dump (and the flags' other reports) printed
};

// `reflowrun --dump FLAGS --window PNG FILE WIDTH` with `env` added to this process's environment;
// `what` names the run in a failure.
inline WindowShot RunReflowrunWindow(const QStringList& flags, const QString& png, const QString& file, const QString& width,
                                     const std::vector<std::pair<QString, QString>>& env, const std::string& what) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) environment.insert(name, value);
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(REFLOWRUN_PATH, QStringList{"--dump"} + flags + QStringList{"--window", png, file, width});
    // Only a bound against hanging: how fast the tool is, is not judged here.
    const bool finished = tool.waitForFinished(120000);
    EXPECT_TRUE(finished) << "reflowrun --window " << what << " did not end within 120 s";
    EXPECT_TRUE(!finished || (tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0))
        << "reflowrun --window " << what << " failed, exit code " << tool.exitCode();
    return {QImage(png).convertToFormat(QImage::Format_RGB32), tool.readAllStandardOutput().toStdString()};
}

}  // namespace bytefold::uitest
