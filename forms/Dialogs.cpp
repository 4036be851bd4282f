#include "forms/Dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <utility>

#include "forms/Forms.h"
#include "forms/RawFolder.h"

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

TOpenDialog::TOpenDialog(TComponent* owner)
    : TComponent(owner),
      options_(1u << static_cast<unsigned>(TOpenOption::ofHideReadOnly) | 1u << static_cast<unsigned>(TOpenOption::ofEnableSizing)) {}

TOpenDialog::~TOpenDialog() { delete dialog_.data(); }

namespace {
// "Text files|*.txt;*.text|All|*" as its descriptions and their patterns.
std::vector<FileDialog::FileType> FileTypes(const std::string& filter) {
    std::vector<FileDialog::FileType> types;
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) types.push_back({parts[i], parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)});
    return types;
}

// Qt's own dialog sized its detail view's columns for sample texts in the dialog's font, which cut
// sizes, types and dates ("1,0...tes", "plain t...ocument"). Each time the folder shown is listed,
// each column takes the width of what it shows; the names', where that leaves the others
// no room, what room there is, but no less than a third of the view. Once the user presses the
// header (to size or sort a column), the widths are theirs.
class ColumnSizer final : public QObject {
public:
    ColumnSizer(QTreeView* tree, QAbstractItemModel* model) : QObject(tree), tree_(tree) {
        soon_.setSingleShot(true);
        soon_.setInterval(0);  // once for a burst of changes
        connect(&soon_, &QTimer::timeout, this, [this] { Size(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { Again(); });
        tree->header()->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) byHand_ = true;
        return false;
    }

private:
    void Again() {
        if (!byHand_) soon_.start();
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

// "/a/b/c.txt" as its folder "/a/b" and its name "c.txt"; "c.txt" as "" and "c.txt".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

void TOpenDialog::Prepare(FileDialog& dialog) const {
    // Without ofFileMustExist a typed name is taken even where the file or its folder is missing.
    dialog.SetMustExist(HasOption(TOpenOption::ofFileMustExist));
    dialog.setSizeGripEnabled(HasOption(TOpenOption::ofEnableSizing));
    if (!title_.empty()) dialog.setWindowTitle(ToQString(title_));
    if (!filter_.empty()) dialog.SetFileTypes(FileTypes(filter_));
    if (!defaultExt_.empty()) dialog.SetDefaultSuffix(ToQString(defaultExt_));
    if (!initialDir_.empty()) dialog.Enter(initialDir_);
    const auto [folder, name] = SplitPath(fileName_);
    if (fileName_.empty()) {
        if (dialog.Folder().empty()) dialog.Enter({});  // the working folder, as Qt's dialog began
        dialog.Propose({});  // nothing left over from a run that was cancelled
    } else if (initialDir_.empty() && dialog.Enter(folder.empty() ? std::string() : folder)) {
        dialog.Propose(name);
    } else {
        if (dialog.Folder().empty()) dialog.Enter({});
        dialog.ProposePath(fileName_);
    }
}

bool TOpenDialog::Execute() {
    if (!dialog_) {
        QWidget* owner = Application && Application->MainForm() ? Application->MainForm()->Widget() : nullptr;
        dialog_ = new FileDialog(owner);  // the main form's widget owns it from here
        new ColumnSizer(dialog_->List(), dialog_->Model());  // the view owns it
    }
    FileDialog& dialog = *dialog_;
    Prepare(dialog);
    // Each run starts in the name box, its text selected, wherever the last run left the focus:
    // a path typed then replaces it, and Enter opens that path, not an item of the list.
    QLineEdit* name = dialog.NameBox();
    name->setFocus(Qt::OtherFocusReason);
    name->selectAll();
    dialog.setWindowModality(Qt::ApplicationModal);
    const int answer = dialog.exec();
    // The name box's list of completions can outlive the dialog, an empty box over the window.
    if (name->completer() && name->completer()->popup()) name->completer()->popup()->hide();
    // Closed, a dialog can leave no window active (after its list of completions showed, or when
    // answered through a screen reader's actions): no control has the focus, screen readers say
    // nothing, keys go nowhere.
    if (Application) Application->ReactivateAfterDialog();
    if (answer != QDialog::Accepted || dialog.Chosen().empty()) return false;
    fileName_ = dialog.Chosen();
    if (Application) Application->BeginBusy();  // the work the answer starts
    return true;
}

}  // namespace bytefold
