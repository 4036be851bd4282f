#include "forms/Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <memory>

#include "forms/Forms.h"

namespace bytefold {

const NameTable<TOpenOption>& OpenOptionNames() {
    static const NameTable<TOpenOption> names{
        {"ofReadOnly", TOpenOption::ofReadOnly},
        {"ofHideReadOnly", TOpenOption::ofHideReadOnly},
        {"ofFileMustExist", TOpenOption::ofFileMustExist},
        {"ofPathMustExist", TOpenOption::ofPathMustExist},
        {"ofEnableSizing", TOpenOption::ofEnableSizing},
    };
    return names;
}

BYTEFOLD_DEFINE_CLASS(TOpenDialog, TComponent, MadeByName::Yes,
    .properties = {
        {"FileName", props::String(&TOpenDialog::SetFileName)},
        {"Options", props::Set(&TOpenDialog::SetOptions, OpenOptionNames())},
        {"Filter", props::String(&TOpenDialog::SetFilter)},
        {"Title", props::String(&TOpenDialog::SetTitle)},
        {"InitialDir", props::String(&TOpenDialog::SetInitialDir)},
        {"DefaultExt", props::String(&TOpenDialog::SetDefaultExt)},
    });

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
    if (info.isRoot()) return icon(Drive);
    if (info.isDir()) return icon(Folder);
    if (info.isFile()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        QIcon themed = QIcon::fromTheme(mime.iconName());
        if (themed.isNull()) themed = QIcon::fromTheme(mime.genericIconName());
        if (!themed.isNull()) return themed;
    }
    return icon(File);
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
    // Only a regular file's type comes from its contents in the base class; the rest (the root,
    // folders, links, FIFOs, devices) it names from the kind alone.
    if (!info.isFile() || info.isRoot()) return QFileIconProvider::type(info);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

TOpenDialog::TOpenDialog(TComponent* owner)
    : TComponent(owner),
      options_(1u << static_cast<unsigned>(TOpenOption::ofHideReadOnly) | 1u << static_cast<unsigned>(TOpenOption::ofEnableSizing)) {}

TOpenDialog::~TOpenDialog() { delete dialog_.data(); }

namespace {
// The file dialog keeps its history, last folder, view mode and sidebar in the user's QtProject.conf,
// read when it is made and written when it goes. The tool keeps no state: the user's file is put
// where no directory can be made (a path below /dev/null), so nothing is read from it and the
// write finds no place and is dropped. Within a session the dialog, kept between runs, remembers.
void KeepNoDialogSettings() {
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
}

// "Text files|*.txt;*.text|All|*" as Qt's "Text files (*.txt *.text)" and "All (*)".
QStringList NameFilters(const std::string& filter) {
    QStringList out;
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

// Qt sizes the detail view's columns for sample texts in the dialog's font, which cuts sizes, types
// and dates ("1,0...tes", "plain t...ocument"). Each time the folder shown gains rows or learns more
// of them, each column takes the width of what it shows; the names', where that leaves the others
// no room, what room there is, but no less than a third of the view. Once the user presses the
// header (to size or sort a column), the widths are theirs.
class ColumnSizer final : public QObject {
public:
    ColumnSizer(QTreeView* tree, QFileSystemModel* model) : QObject(tree), tree_(tree) {
        soon_.setSingleShot(true);
        soon_.setInterval(0);  // once for a burst of changes
        connect(&soon_, &QTimer::timeout, this, [this] { Size(); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) { Again(parent); });
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first) { Again(first.parent()); });
        connect(model, &QFileSystemModel::directoryLoaded, this, [this] { Again(tree_->rootIndex()); });
        tree->header()->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) byHand_ = true;
        return false;
    }

private:
    void Again(const QModelIndex& parent) {
        if (!byHand_ && parent == tree_->rootIndex()) soon_.start();
    }
    void Size() {
        if (byHand_) return;
        QHeaderView* header = tree_->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            tree_->resizeColumnToContents(column);
            others += header->sectionSize(column);
        }
        const int room = tree_->viewport()->width() - others;
        tree_->resizeColumnToContents(0);
        if (header->sectionSize(0) > room) header->resizeSection(0, std::max(room, tree_->viewport()->width() / 3));
    }

    QTreeView* tree_;
    QTimer soon_;
    bool byHand_ = false;
};

void SizeColumnsToWhatTheyShow(QFileDialog& dialog) {
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (tree && model) new ColumnSizer(tree, model);  // the view owns it
}
}  // namespace

bool TOpenDialog::Execute() {
    if (!dialog_) {
        KeepNoDialogSettings();
        // Set before the dialog is made, so that not even a native one is made to be thrown away.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        if (!icons_) icons_ = std::make_unique<NameOnlyIconProvider>();
        QWidget* owner = Application && Application->MainForm() ? Application->MainForm()->Widget() : nullptr;
        dialog_ = new QFileDialog(owner);  // the main form's widget owns it from here
        dialog_->setOption(QFileDialog::DontUseNativeDialog);
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        dialog_->setIconProvider(icons_.get());
        SizeColumnsToWhatTheyShow(*dialog_);
    }
    QFileDialog& dialog = *dialog_;
    // Without ofFileMustExist a typed name is taken even where the file or its folder is missing.
    dialog.setFileMode(HasOption(TOpenOption::ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(HasOption(TOpenOption::ofEnableSizing));
    if (!title_.empty()) dialog.setWindowTitle(ToQString(title_));
    if (!filter_.empty()) dialog.setNameFilters(NameFilters(filter_));
    if (!defaultExt_.empty()) dialog.setDefaultSuffix(ToQString(defaultExt_));
    if (!initialDir_.empty()) dialog.setDirectory(ToQString(initialDir_));
    if (fileName_.empty()) {
        dialog.selectFile(QString());  // nothing left over from a run that was cancelled
    } else {
        const QFileInfo last(QFile::decodeName(fileName_.c_str()));
        if (initialDir_.empty() && last.dir().exists()) {
            dialog.setDirectory(last.dir());
            dialog.selectFile(last.fileName());
        } else {
            dialog.selectFile(last.filePath());
        }
    }
    // Each run starts in the name box, its text selected, wherever the last run left the focus:
    // a path typed then replaces it, and Enter opens that path, not an item of the list.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name) {
        name->setFocus(Qt::OtherFocusReason);
        name->selectAll();
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    const int answer = dialog.exec();
    // The name box's list of completions can outlive the dialog, an empty box over the window.
    if (name && name->completer() && name->completer()->popup()) name->completer()->popup()->hide();
    // Closed, Qt's dialog can leave no window active (after its list of completions showed, or when
    // answered through a screen reader's actions): no control has the focus, screen readers say
    // nothing, keys go nowhere.
    if (Application) Application->ReactivateAfterDialog();
    if (answer != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    fileName_ = QFile::encodeName(files.first()).toStdString();
    if (Application) Application->BeginBusy();  // the work the answer starts
    return true;
}

}  // namespace bytefold
