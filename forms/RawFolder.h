// A folder's entries by the bytes of their names, for the file dialog. Qt's own listings
// (QDir, QFileSystemModel, and so QFileDialog, whose proxy model can only rearrange its own
// QFileSystemModel's rows) leave out every name that is not UTF-8; these are read with readdir and
// fstatat and keep every name as its bytes. Nothing is opened but the folder itself.
#pragma once

#include <QAbstractTableModel>
#include <QCollatorSortKey>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <string>
#include <vector>

namespace bytefold {

struct FolderEntry {
    std::string name;  // the name's bytes
    QString shown;     // as the dialog shows it (ShownName)
    QString text;      // the same without the mark, what its type is told by
    bool folder = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;  // since the epoch
};

// The folder's files and subfolders (links followed, without opening them) as Qt's dialog shows
// them: no ".", "..", FIFOs, devices, sockets or dangling links; no names starting with "." unless
// `hidden`. Returns 0, or the errno of the folder's opening.
int ReadFolder(const std::string& folder, bool hidden, std::vector<FolderEntry>& out);
// The names alone (no fstatat), for finding a typed name among them; empty when unreadable.
std::vector<std::string> FolderNames(const std::string& folder);
// A path's bytes with `name` appended.
std::string JoinPath(const std::string& folder, const std::string& name);
// Where the path names a folder (links followed).
bool IsFolder(const std::string& path);

// Icons and type names from each entry's name and kind alone, never from its contents: Qt's own
// provider asks the MIME database, which reads the start of every file whose name does not settle
// its type, on the GUI thread: /proc/kmsg as root, or a file on a stalled mount, then froze the
// program, and a listing cost a read per file.
QIcon IconByName(const QString& shown, bool folder);
QString TypeByName(const QString& shown, bool folder);

// The dialog's detail view of one folder: Name, Size, Type, Date Modified, folders first, sorted
// as Qt sorts them (names by the collator, digits as numbers).
class RawFolderModel final : public QAbstractTableModel {
public:
    enum Column { kName, kSize, kType, kModified, kColumns };
    explicit RawFolderModel(QObject* parent = nullptr);

    // Files shown only where their shown name matches one of these ("*.txt"); none: all.
    void SetPatterns(const QStringList& wildcards);
    // Lists `folder` afresh; returns ReadFolder's answer (the rows stay as they were on an error).
    int Load(const std::string& folder, bool hidden);
    const std::string& Folder() const { return folder_; }
    const FolderEntry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    // The row of the entry with these bytes, or -1.
    int RowOf(const std::string& name) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    // A copy: a reference into the cache would not outlive the next entry's lookup.
    QString Type(const FolderEntry& e) const;
    void Sort();

    std::string folder_;
    std::vector<FolderEntry> entries_;
    QList<QRegularExpression> patterns_;
    int sortColumn_ = kName;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    mutable QHash<QString, QString> types_;  // by the part of the name after its first dot
    mutable QHash<QString, QIcon> icons_;
};

}  // namespace bytefold
