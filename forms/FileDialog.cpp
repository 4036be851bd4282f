#include "forms/FileDialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "forms/RawFolder.h"
#include "forms/ShownNames.h"

namespace bytefold {

namespace {
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string WorkingFolder() {
    std::string path(4096, '\0');
    while (!::getcwd(path.data(), path.size())) {
        if (errno != ERANGE) return "/";
        path.resize(path.size() * 2);
    }
    path.resize(path.find('\0'));
    return path;
}

// The folder above, by bytes: "/a/b" gives "/a", "/a" and "/" give "/".
std::string Parent(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
}

// The entry of `folder` a typed name stands for: the name's UTF-8 bytes where they name an entry;
// else an entry that is not UTF-8 and shows as the name (its mark typed too), else one whose Big5
// reading is the name; else the UTF-8 bytes, which then name nothing.
std::string FindName(const std::string& folder, const QString& typed) {
    const std::string utf8 = typed.toStdString();
    if (typed == QLatin1String(".") || typed == QLatin1String("..") || Exists(JoinPath(folder, utf8))) return utf8;
    const std::vector<std::string> names = FolderNames(folder);
    for (const bool marked : {true, false}) {
        for (const std::string& n : names) {
            if (!IsUtf8(n) && (marked ? ShownName(n) : Big5Reading(n)) == typed) return n;
        }
    }
    return utf8;
}
}  // namespace

FileDialog::FileDialog(QWidget* parent) : QDialog(parent), model_(new RawFolderModel(this)) {
    setWindowTitle(tr("Open"));
    setObjectName(QStringLiteral("FileDialog"));
    MakeControls();
    Connect();
    resize(640, 420);
}

void FileDialog::MakeControls() {
    auto* grid = new QGridLayout(this);
    MakeLookIn(*grid);
    MakeList(*grid);
    MakeNameAndTypes(*grid);
    // The list comes just before the name box, as in Qt's dialog; the places after the list.
    setTabOrder(tree_, places_);
    setTabOrder(places_, name_);
    setTabOrder(name_, open_);

    completions_ = new QStringListModel(this);
    completer_ = new QCompleter(completions_, this);
    completer_->setCaseSensitivity(Qt::CaseSensitive);
    completer_->setModelSorting(QCompleter::CaseSensitivelySortedModel);
    name_->setCompleter(completer_);
}

// The first row: "Look in:" with the folder's path, Back, Forward and the parent folder.
void FileDialog::MakeLookIn(QGridLayout& grid) {
    lookIn_ = new QLineEdit(this);
    lookIn_->setObjectName(QStringLiteral("lookInPath"));
    lookIn_->setReadOnly(true);
    auto* lookInLabel = new QLabel(tr("Look in:"), this);
    lookInLabel->setBuddy(lookIn_);
    back_ = ToolButton(QStyle::SP_ArrowBack, "backButton", tr("Back"));
    forward_ = ToolButton(QStyle::SP_ArrowForward, "forwardButton", tr("Forward"));
    up_ = ToolButton(QStyle::SP_FileDialogToParent, "toParentButton", tr("Parent Directory"));
    auto* tools = new QHBoxLayout;
    for (QPushButton* b : {back_, forward_, up_}) tools->addWidget(b);
    tools->addStretch();
    grid.addWidget(lookInLabel, 0, 0);
    grid.addWidget(lookIn_, 0, 1);
    grid.addLayout(tools, 0, 2);
}

// The places, and the folder's detail view sorted by name.
void FileDialog::MakeList(QGridLayout& grid) {
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("treeView"));
    tree_->setModel(model_);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(true);  // a folder of 100,000 entries scrolls without measuring each
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(RawFolderModel::kName, Qt::AscendingOrder);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setContextMenuPolicy(Qt::ActionsContextMenu);
    tree_->header()->setStretchLastSection(false);
    grid.addWidget(MakePlaces(), 1, 0);
    grid.addWidget(tree_, 1, 1, 1, 2);
}

// The name box with Open and Cancel, and the types of file, hidden until there are some.
void FileDialog::MakeNameAndTypes(QGridLayout& grid) {
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("fileNameEdit"));
    auto* nameLabel = new QLabel(tr("File &name:"), this);
    nameLabel->setBuddy(name_);
    open_ = new QPushButton(tr("&Open"), this);
    open_->setObjectName(QStringLiteral("openButton"));
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_);
    buttons->addWidget(cancel_);
    grid.addWidget(nameLabel, 2, 0);
    grid.addWidget(name_, 2, 1);
    grid.addLayout(buttons, 2, 2);
    types_ = new QComboBox(this);
    types_->setObjectName(QStringLiteral("fileTypeCombo"));
    typesLabel_ = new QLabel(tr("Files of type:"), this);
    typesLabel_->setBuddy(types_);
    grid.addWidget(typesLabel_, 3, 0);
    grid.addWidget(types_, 3, 1);
    typesLabel_->hide();  // until there are types to choose from
    types_->hide();
}

QPushButton* FileDialog::ToolButton(QStyle::StandardPixmap icon, const char* name, const QString& tip) {
    auto* b = new QPushButton(style()->standardIcon(icon), QString(), this);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoDefault(false);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

QWidget* FileDialog::MakePlaces() {
    // Qt's dialog's places: the computer's root and the user's home folder.
    places_ = new QListWidget(this);
    places_->setObjectName(QStringLiteral("sidebar"));
    places_->setAccessibleName(tr("Places"));
    const char* home = std::getenv("HOME");
    const std::string homeFolder = home && *home ? home : "/";
    const std::pair<QString, std::string> places[] = {{tr("Computer"), "/"}, {ShownName(homeFolder.substr(homeFolder.rfind('/') + 1)), homeFolder}};
    for (const auto& [shown, path] : places) {
        auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirIcon), shown, places_);
        item->setData(Qt::UserRole, QByteArray::fromStdString(path));
    }
    places_->setMaximumWidth(places_->sizeHintForColumn(0) + 2 * places_->frameWidth() + 8);
    connect(places_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { EnterPlace(item); });
    connect(places_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { EnterPlace(item); });
    return places_;
}

void FileDialog::EnterPlace(QListWidgetItem* item) {
    if (item && Enter(item->data(Qt::UserRole).toByteArray().toStdString())) name_->clear();
}

void FileDialog::Connect() {
    // Enter is the dialog's only through the name box and the list: no button is the default, so
    // Enter in the name box, even with the list of completions open (which hands the key to the
    // box), opens once.
    open_->setAutoDefault(true);
    cancel_->setAutoDefault(true);
    connect(name_, &QLineEdit::returnPressed, this, &FileDialog::Open);
    connect(open_, &QPushButton::clicked, this, &FileDialog::Open);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(up_, &QPushButton::clicked, this, &FileDialog::Up);
    connect(back_, &QPushButton::clicked, this, [this] { Step(backward_, onward_); });
    connect(forward_, &QPushButton::clicked, this, [this] { Step(onward_, backward_); });
    for (const auto& [keys, button] : {std::pair{QKeySequence(Qt::ALT | Qt::Key_Left), back_}, std::pair{QKeySequence(Qt::ALT | Qt::Key_Right), forward_}}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, button, &QPushButton::click);
    }
    connect(types_, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || static_cast<std::size_t>(i) >= fileTypes_.size()) return;
        model_->SetPatterns(fileTypes_[static_cast<std::size_t>(i)].patterns);
        Enter(Folder());
    });
    connect(tree_, &QAbstractItemView::activated, this, &FileDialog::Activate);
    // The name box follows the entry chosen (clicked, or moved to with the keys), as in Qt's
    // dialog: not the current row alone, which the list also moves to its first entry when it
    // takes the focus with none, as it does when the window is activated again after a folder
    // was entered. That filled the box with a file no one chose, in place of what was typed.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& chosen) {
        if (!chosen.isEmpty()) Picked(chosen.indexes().front());
    });
    connect(name_, &QLineEdit::textEdited, this, &FileDialog::Complete);
    tree_->installEventFilter(this);
    auto* hidden = new QAction(tr("Show &hidden files"), tree_);
    hidden->setCheckable(true);
    connect(hidden, &QAction::toggled, this, &FileDialog::SetShowHidden);
    tree_->addAction(hidden);
    auto* upKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), this);
    connect(upKey, &QShortcut::activated, this, &FileDialog::Up);
}

bool FileDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter on the list's item acts on it here, and goes no further: neither to the buttons nor,
    // once the list has entered a folder, to the new folder's first item.
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (tree_->currentIndex().isValid()) Activate(tree_->currentIndex());
            return true;
        }
        if (key == Qt::Key_Backspace) {
            Up();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool FileDialog::Enter(const std::string& folder) {
    const std::string from = Folder();
    if (!Show(folder)) return false;
    // A folder left for another is one step back, as in Qt's dialog; the steps onward go.
    if (!from.empty() && from != Folder()) {
        backward_.push_back(from);
        onward_.clear();
    }
    UpdateSteps();
    return true;
}

void FileDialog::Step(std::vector<std::string>& from, std::vector<std::string>& to) {
    while (!from.empty()) {
        const std::string folder = from.back();
        from.pop_back();
        const std::string here = Folder();
        if (Show(folder)) {  // one that cannot be listed now is passed over
            to.push_back(here);
            name_->clear();
            break;
        }
    }
    UpdateSteps();
}

void FileDialog::UpdateSteps() {
    back_->setEnabled(!backward_.empty());
    forward_->setEnabled(!onward_.empty());
}

bool FileDialog::Show(const std::string& folder) {
    const std::string where = folder.empty() ? WorkingFolder() : folder;
    if (model_->Load(where, hidden_) != 0) return false;
    lookIn_->setText(ShownPath(where));
    lookIn_->setCursorPosition(0);
    picked_.clear();
    pickedShown_.clear();
    completionFolder_ = QStringLiteral("\x01");  // none yet
    tree_->scrollToTop();
    return true;
}

const std::string& FileDialog::Folder() const { return model_->Folder(); }

void FileDialog::SetFileTypes(const std::vector<FileType>& types) {
    fileTypes_ = types;
    types_->clear();
    for (const FileType& t : types) types_->addItem(t.description + QStringLiteral(" (") + t.patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    types_->setVisible(!types.empty());
    typesLabel_->setVisible(!types.empty());
    model_->SetPatterns(types.empty() ? QStringList() : types.front().patterns);
    if (!Folder().empty()) Enter(Folder());
}

void FileDialog::SetShowHidden(bool shown) {
    if (hidden_ == shown) return;
    hidden_ = shown;
    Enter(Folder());
}

void FileDialog::Propose(const std::string& name) {
    const int row = name.empty() ? -1 : model_->RowOf(name);
    if (row >= 0) tree_->setCurrentIndex(model_->index(row, 0));
    picked_ = name.empty() ? std::string() : JoinPath(Folder(), name);
    pickedShown_ = name.empty() ? QString() : ShownName(name);
    name_->setText(pickedShown_);
    name_->selectAll();
}

void FileDialog::ProposePath(const std::string& path) {
    picked_ = path;
    pickedShown_ = ShownPath(path);
    name_->setText(pickedShown_);
    name_->selectAll();
}

void FileDialog::Picked(const QModelIndex& current) {
    if (!current.isValid()) return;
    const FolderEntry& e = model_->Entry(current.row());
    if (e.folder) return;  // as in Qt's dialog, a folder chosen in the list leaves the name box
    picked_ = JoinPath(Folder(), e.name);
    pickedShown_ = e.shown;
    name_->setText(e.shown);
}

void FileDialog::Activate(const QModelIndex& index) {
    if (!index.isValid()) return;
    const FolderEntry& e = model_->Entry(index.row());
    const std::string path = JoinPath(Folder(), e.name);
    if (e.folder) {
        if (Enter(path)) name_->clear();
        return;
    }
    Accept(path);
}

void FileDialog::Up() {
    const std::string from = Folder();
    const std::string up = Parent(from);
    if (up == from || !Enter(up)) return;
    const int row = model_->RowOf(from.substr(from.rfind('/') + 1));
    if (row >= 0) tree_->setCurrentIndex(model_->index(row, 0));
}

std::string FileDialog::Resolve(const QString& typed) const {
    QString rest = typed;
    const bool home = rest.startsWith(QLatin1Char('~')) && (rest.size() == 1 || rest[1] == QLatin1Char('/'));
    const char* homeFolder = home ? std::getenv("HOME") : nullptr;
    std::string path(home ? (homeFolder && *homeFolder ? homeFolder : "/") : rest.startsWith(QLatin1Char('/')) ? "/" : Folder().c_str());
    if (home) rest = rest.mid(1);
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) path = JoinPath(path, FindName(path, part));
    return path;
}

std::string FileDialog::Target() const {
    const QString text = name_->text();
    if (!picked_.empty() && text == pickedShown_) return picked_;
    if (text.isEmpty()) return {};
    std::string path = Resolve(text);
    const QString last = text.section(QLatin1Char('/'), -1);
    if (!defaultSuffix_.isEmpty() && !last.isEmpty() && !last.contains(QLatin1Char('.')) && !Exists(path)) {
        path += '.';
        path += defaultSuffix_.toStdString();
    }
    return path;
}

QString FileDialog::ShownChoice() const {
    const std::string target = Target();
    return ShownPath(target.empty() ? Folder() : target);
}

void FileDialog::Open() {
    completer_->popup()->hide();
    const QModelIndex current = tree_->currentIndex();
    const std::string target = Target();
    if (target.empty()) {
        if (current.isValid() && tree_->hasFocus()) Activate(current);
        return;
    }
    if (IsFolder(target)) {
        if (Enter(target)) name_->clear();
        return;
    }
    if (mustExist_ && !Exists(target)) {
        QMessageBox::warning(this, windowTitle(), tr("%1\nFile not found.\nPlease verify the correct file name was given.").arg(ShownPath(target)));
        return;
    }
    Accept(target);
}

void FileDialog::Accept(const std::string& path) {
    chosen_ = path;
    accept();
}

void FileDialog::Complete(const QString& typed) {
    // The names of the folder the typed text is in, each after the folder as typed: the list
    // completes the last name of a typed path.
    const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
    const QString folder = typed.left(slash + 1);
    if (folder == completionFolder_) return;
    completionFolder_ = folder;
    QStringList items;
    if (folder.isEmpty()) {
        for (int r = 0; r < model_->rowCount(); ++r) items << model_->Entry(r).shown;
    } else {
        std::vector<FolderEntry> read;
        ReadFolder(Resolve(folder), hidden_, read);
        for (const FolderEntry& e : read) items << folder + e.shown;
    }
    std::sort(items.begin(), items.end());
    completions_->setStringList(items);
}

}  // namespace bytefold
