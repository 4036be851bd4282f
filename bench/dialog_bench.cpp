// Listing a folder of 10,000 and of 100,000 files in the file dialog (Qt offscreen), against Qt's
// own QFileDialog as the program used it before (non-native, an icon provider that names types
// from names alone). Each iteration is a fresh dialog, shown, asked to list the folder; timed
// until it holds every row and its list is painted. Files are empty, named file0 ... fileN-1, in a
// folder under /tmp made once (warm in the dentry cache after the first iteration).
//   QT_QPA_PLATFORM=offscreen build/bench/dialog_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QTreeView>
#include <filesystem>
#include <string>

#include "forms/FileDialog.h"
#include "forms/RawFolder.h"

namespace {

using bytefold::FileDialog;

// The folder of n empty files, made the first time it is asked for.
std::string Folder(int n) {
    const std::string path = "/tmp/bytefold-dialog-bench-" + std::to_string(n);
    if (!std::filesystem::exists(path + "/file" + std::to_string(n - 1))) {
        std::filesystem::create_directories(path);
        for (int i = 0; i < n; ++i) {
            const int fd = ::open((path + "/file" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return path;
}

// The provider the program gave Qt's dialog: types and icons from names and kinds.
class NameOnly : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override { return bytefold::IconByName(info.fileName(), info.isDir()); }
    QString type(const QFileInfo& info) const override { return bytefold::TypeByName(info.fileName(), info.isDir()); }
};

void BM_QtFileDialog(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const QString folder = QString::fromStdString(Folder(n));
    NameOnly icons;
    for (auto _ : state) {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setIconProvider(&icons);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        QApplication::processEvents();
        auto* model = dialog.findChild<QFileSystemModel*>();
        auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QElapsedTimer t;
        t.start();
        dialog.setDirectory(folder);
        while (model->rowCount(model->index(folder)) < n) QApplication::processEvents(QEventLoop::AllEvents, 5);
        tree->viewport()->grab();
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
}

void BM_OwnFileDialog(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string folder = Folder(n);
    for (auto _ : state) {
        FileDialog dialog(nullptr);
        dialog.show();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        dialog.Enter(folder);
        while (dialog.Model()->rowCount() < n) QApplication::processEvents(QEventLoop::AllEvents, 5);
        dialog.List()->viewport()->grab();
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
}

BENCHMARK(BM_QtFileDialog)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OwnFileDialog)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
