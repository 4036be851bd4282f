// The program's own file dialog, on Qt widgets over RawFolderModel: it lists every entry of a
// folder whatever the bytes of its name, and opens the one picked by those bytes. Qt's
// QFileDialog cannot: its listing (QFileSystemModel, the only source model it takes) drops every
// name that is not UTF-8, and it hands back paths as text, where such a name's bytes are gone.
//
// Names show as ShownName shows them. A typed name is looked up as UTF-8 first; where no entry
// has that name, an entry that shows as the typed text (with its mark) or whose Big5 reading is
// the typed text is taken, for each folder of a typed path alike.
#pragma once

#include <QDialog>
#include <QStyle>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QCompleter;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPushButton;
class QStringListModel;
class QTreeView;

namespace bytefold {

class RawFolderModel;

class FileDialog final : public QDialog {
public:
    explicit FileDialog(QWidget* parent);

    // Lists the folder (its bytes); false, the dialog where it was, when it cannot be listed.
    bool Enter(const std::string& folder);
    const std::string& Folder() const;
    // Puts the name into the name box, selected, as the entry (its bytes, in the folder shown)
    // that Open then opens; an empty name empties the box.
    void Propose(const std::string& name);
    // The same with a whole path, shown as the dialog shows paths.
    void ProposePath(const std::string& path);
    // Without it (the default) a typed name is taken even where nothing has it.
    void SetMustExist(bool must) { mustExist_ = must; }
    // Added to a typed name that has no extension and names nothing, as Qt's dialog adds it.
    void SetDefaultSuffix(const QString& suffix) { defaultSuffix_ = suffix; }
    // The types to choose from below the name box ("Text files", {"*.txt", "*.text"}); the list
    // shows folders and the files of the one chosen, the first at the start.
    struct FileType {
        QString description;
        QStringList patterns;
    };
    void SetFileTypes(const std::vector<FileType>& types);
    void SetShowHidden(bool shown);
    bool ShowsHidden() const { return hidden_; }

    // The bytes of the path the last Open took.
    const std::string& Chosen() const { return chosen_; }
    // What Open would take now, as the dialog shows paths.
    QString ShownChoice() const;
    // The typed text as the bytes of a path, relative to the folder shown, each name looked up
    // as above.
    std::string Resolve(const QString& typed) const;

    RawFolderModel* Model() const { return model_; }
    QLineEdit* NameBox() const { return name_; }
    QTreeView* List() const { return tree_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeControls();
    void MakeLookIn(QGridLayout& grid);
    void MakeList(QGridLayout& grid);
    void MakeNameAndTypes(QGridLayout& grid);
    QWidget* MakePlaces();
    QPushButton* ToolButton(QStyle::StandardPixmap icon, const char* name, const QString& tip);
    // Lists the folder, with no step of the history.
    bool Show(const std::string& folder);
    // Back (or forward): to the last folder of `from`, the one left going to `to`.
    void Step(std::vector<std::string>& from, std::vector<std::string>& to);
    void UpdateSteps();
    void EnterPlace(QListWidgetItem* item);
    void Connect();
    void Activate(const QModelIndex& index);
    void Open();
    void Up();
    void Picked(const QModelIndex& current);
    void Complete(const QString& typed);
    void Accept(const std::string& path);
    std::string Target() const;

    RawFolderModel* model_;
    QTreeView* tree_ = nullptr;
    QListWidget* places_ = nullptr;
    QLineEdit* lookIn_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
    std::vector<std::string> backward_, onward_;  // the folders left, for Back and Forward
    QComboBox* types_ = nullptr;
    QLabel* typesLabel_ = nullptr;
    std::vector<FileType> fileTypes_;
    QCompleter* completer_ = nullptr;
    QStringListModel* completions_ = nullptr;
    QString completionFolder_;  // the typed folder the completions are for
    std::string picked_;        // the path of the entry chosen in the list, by its bytes
    QString pickedShown_;       // and the name box's text when it was chosen
    std::string chosen_;
    QString defaultSuffix_;
    bool mustExist_ = false;
    bool hidden_ = false;
};

}  // namespace bytefold
