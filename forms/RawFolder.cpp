/*
 * Reads folders with POSIX directory calls and serves their entries to Qt views as a sortable
 * table. Names are kept as the bytes the system gave, with a separate shown form for display, so
 * opening, joining and looking up work on the real name. A load reads the folder, drops files that
 * match no pattern, sorts, and swaps the result in under a model reset. Types and icons are worked
 * out from the name alone when a view or a sort asks for them, and are cached in the model across
 * loads.
 */
#include "forms/RawFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QLocale>
#include <QMimeDatabase>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>

#include "forms/ShownNames.h"

namespace bytefold {

namespace {
struct DirCloser {
    // Also closes the descriptor given to fdopendir, which the stream owns from then on.
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// O_DIRECTORY refuses a FIFO or a device before it could block or act; O_NONBLOCK besides.
Dir OpenFolder(const std::string& folder, int& error) {
    // An empty folder name means the current directory, in step with JoinPath, which then returns
    // the bare name.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        // Saved before close, which may set errno itself. The descriptor is closed by hand here
        // because no stream took it over.
        error = errno;
        ::close(fd);
    }
    return Dir(d);
}

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }
}  // namespace

// Returns 0 or the errno of the failed open. On that failure out is left as it was, since it is
// cleared only once the folder is open.
int ReadFolder(const std::string& folder, bool hidden, std::vector<FolderEntry>& out) {
    int error = 0;
    const Dir dir = OpenFolder(folder, error);
    if (!dir) return error;
    // Borrowed from the stream, so not to be closed here. Looking names up relative to it needs no
    // joined path and stays with this folder even if it is renamed meanwhile.
    const int fd = dirfd(dir.get());
    out.clear();
    while (const dirent* d = readdir(dir.get())) {
        if (IsDotOrDotDot(d->d_name) || (!hidden && d->d_name[0] == '.')) continue;
        struct stat st {};
        // An entry deleted since readdir returned it is left out, without failing the whole
        // listing.
        if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A link shows as what it leads to; stat follows it without opening anything.
        if (S_ISLNK(st.st_mode) && fstatat(fd, d->d_name, &st, 0) != 0) continue;
        // For a link, st describes the target by now, so the folder flag, size and time below are
        // the target's. A link that leads nowhere was skipped above.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // system entries, as Qt hides them
        FolderEntry e;
        e.name = d->d_name;
        e.shown = ShownName(e.name, &e.text);
        e.folder = S_ISDIR(st.st_mode);
        e.size = st.st_size;
        // Widened to 64 bits before multiplying. 5 s and 250000000 ns give 5250.
        e.modifiedMs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        out.push_back(std::move(e));
    }
    return 0;
}

// Names of every kind, hidden ones included, with no stat. A folder that cannot be opened gives an
// empty list, the same as an empty folder.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    int error = 0;
    const Dir dir = OpenFolder(folder, error);
    if (!dir) return names;
    while (const dirent* d = readdir(dir.get())) {
        if (!IsDotOrDotDot(d->d_name)) names.emplace_back(d->d_name);
    }
    std::sort(names.begin(), names.end());  // the same pick among look-alikes every time
    return names;
}

// "/" and "etc" give "/etc", "/home" and "a" give "/home/a".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// stat follows links, so a link to a folder counts as one; a path that cannot be examined does
// not.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
// MatchExtension decides by the name, so the file is never opened.
QMimeType MimeByName(const QString& shown) {
    static const QMimeDatabase db;
    return db.mimeTypeForFile(shown, QMimeDatabase::MatchExtension);
}
}  // namespace

QIcon IconByName(const QString& shown, bool folder) {
    static const QFileIconProvider provider;  // its icons for kinds, which read nothing
    if (folder) return provider.icon(QFileIconProvider::Folder);
    const QMimeType mime = MimeByName(shown);
    // The theme may lack the exact type's icon: the generic one is tried next, then the provider's
    // plain file icon.
    QIcon themed = QIcon::fromTheme(mime.iconName());
    if (themed.isNull()) themed = QIcon::fromTheme(mime.genericIconName());
    return themed.isNull() ? provider.icon(QFileIconProvider::File) : themed;
}

QString TypeByName(const QString& shown, bool folder) {
    if (folder) return QCoreApplication::translate("QFileDialog", "Folder", "All other platforms");  // Qt's own word
    const QMimeType mime = MimeByName(shown);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

RawFolderModel::RawFolderModel(QObject* parent) : QAbstractTableModel(parent) {}

// Takes effect at the next Load. "*" alone leaves the list empty, which Load takes as no filter.
void RawFolderModel::SetPatterns(const QStringList& wildcards) {
    patterns_.clear();
    for (const QString& w : wildcards) {
        if (w != QLatin1String("*")) patterns_ << QRegularExpression(QRegularExpression::wildcardToRegularExpression(w));
    }
}

// Reads into a local list, so a failure returns its errno with the model still showing the
// previous folder.
int RawFolderModel::Load(const std::string& folder, bool hidden) {
    std::vector<FolderEntry> entries;
    if (const int error = ReadFolder(folder, hidden, entries)) return error;
    if (!patterns_.isEmpty()) {
        // Folders stay whatever the patterns; a file stays when at least one matches its shown
        // name.
        std::erase_if(entries, [this](const FolderEntry& e) {
            return !e.folder && std::none_of(patterns_.begin(), patterns_.end(), [&e](const QRegularExpression& p) { return p.match(e.shown).hasMatch(); });
        });
    }
    beginResetModel();
    folder_ = folder;
    entries_ = std::move(entries);
    // Sort moves rows without telling views, which is allowed here because the reset makes them
    // discard their indexes.
    Sort();
    endResetModel();
    return 0;
}

// Compares the raw bytes, which are unique within a folder, where shown names might look alike.
// Returns -1 when absent.
int RawFolderModel::RowOf(const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

int RawFolderModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(entries_.size()); }
int RawFolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

// Cached by the ending from the first dot after the first character: "a.TAR.GZ" is looked up under
// ".tar.gz". ".profile" and "Makefile" have no such dot and use the whole name. The "/" before a
// folder's key cannot occur in a file name, so the two kinds never share a key.
QString RawFolderModel::Type(const FolderEntry& e) const {
    const qsizetype dot = e.text.indexOf(QLatin1Char('.'), 1);
    const QString key = (e.folder ? QStringLiteral("/") : QString()) + (dot < 0 ? e.text : e.text.mid(dot).toLower());
    auto it = types_.find(key);
    if (it == types_.end()) it = types_.insert(key, TypeByName(e.text, e.folder));
    return *it;
}

QVariant RawFolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const FolderEntry& e = Entry(index.row());
    if (role == Qt::DecorationRole && index.column() == kName) {
        const QString type = Type(e);
        // Keyed by the type's text, so files of one type share a single icon lookup.
        auto it = icons_.find(type);
        if (it == icons_.end()) it = icons_.insert(type, IconByName(e.text, e.folder));
        return *it;
    }
    if (role == Qt::TextAlignmentRole && index.column() == kSize) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    switch (index.column()) {
        case kName: return e.shown;
        case kSize: return e.folder ? QString() : QLocale::system().formattedDataSize(e.size);
        case kType: return Type(e);
        case kModified: return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(e.modifiedMs), QLocale::ShortFormat);
        default: return {};
    }
}

QVariant RawFolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case kName: return tr("Name");
        case kSize: return tr("Size");
        case kType: return tr("Type");
        case kModified: return tr("Date Modified");
        default: return {};
    }
}

void RawFolderModel::sort(int column, Qt::SortOrder order) {
    // Kept for later loads too, which sort by the same column and order.
    sortColumn_ = column;
    order_ = order;
    // Must come before the persistent indexes are read, as views may create some in answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The view's current row and selection stay on their entries, wherever the sort puts them.
    const QModelIndexList before = persistentIndexList();
    // Row numbers lose their meaning once Sort runs, so the names are noted first and looked up
    // again afterwards.
    std::vector<std::string> names;
    for (const QModelIndex& i : before) names.push_back(Entry(i.row()).name);
    Sort();
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i) after << index(RowOf(names[static_cast<std::size_t>(i)]), before[i].column());
    // Pairs the two lists by position, so after must keep the order of before.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Sorts a list of positions and moves the entries only at the end. Emits no signals: the caller
// must announce the change.
void RawFolderModel::Sort() {
    // As Qt's file model sorts: folders before files, then by the column (names by the collator,
    // case aside, digits as numbers), the whole order reversed for descending.
    QCollator collator;
    // Puts "img2" before "img10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // keys[i] and types[i] belong to entries_[i], so entries_ must not change until the order is
    // settled.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(entries_.size());
    for (const FolderEntry& e : entries_) keys.push_back(collator.sortKey(e.shown));
    std::vector<QString> types;  // each entry's type looked up once, not at each comparison
    if (sortColumn_ == kType) {
        types.reserve(entries_.size());
        for (const FolderEntry& e : entries_) types.push_back(Type(e));
    }
    std::vector<std::size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto byName = [&](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]) < 0; };
    // Equal values in the chosen column fall through to the name; names that also compare equal
    // keep their earlier relative order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const FolderEntry& l = entries_[a];
        const FolderEntry& r = entries_[b];
        if (l.folder != r.folder) return l.folder;
        switch (sortColumn_) {
            case kSize:
                if (l.size != r.size) return l.size < r.size;
                break;
            case kType:
                if (const int c = types[a].compare(types[b]); c != 0) return c < 0;
                break;
            case kModified:
                if (l.modifiedMs != r.modifiedMs) return l.modifiedMs < r.modifiedMs;
                break;
            default: break;
        }
        return byName(a, b);
    });
    // Turns the folder grouping round as well: folders A, B and file c become c, B, A.
    if (order_ == Qt::DescendingOrder) std::reverse(order.begin(), order.end());
    std::vector<FolderEntry> sorted;
    sorted.reserve(entries_.size());
    // Each position occurs once in order, so no entry is moved from twice.
    for (const std::size_t i : order) sorted.push_back(std::move(entries_[i]));
    entries_ = std::move(sorted);
}

}  // namespace bytefold
