// WaylandSelection: on Qt's wayland platform, the clipboard and the primary selection over a data
// device of the program's own on Qt's connection, with an event queue and a thread of its own.
//
// Qt 6.4's wayland plugin converts a whole copy before the first byte goes out and writes it into
// the reader's pipe from the GUI thread, blocking, and reads a paste whole the same way. Here a
// copy is converted a block at a time as the reader's pipe drains, by the device's thread (Qt's
// own widgets read the clipboard on the GUI thread and wait for the answer, so the writer cannot
// be the GUI thread), and a paste is read from the owner's pipe a block at a time by the paste
// reader (SelectionFetch). Nothing here runs unless the compositor offers the protocols.
#pragma once

#include <QClipboard>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace bytefold::wayland {

// Whether the clipboard (or the primary selection) goes through here: Qt's wayland platform, the
// compositor offering the data device (or the primary-selection) protocol. Starts the device at
// the first call.
bool Serves(QClipboard::Mode mode);

// Offers `offer` (a CopiedBytes, or a view's PrimarySelection; taken) to other programs: each
// reader is handed its text in the form its MIME type reads in (kClipboardTargets), a block at a
// time, readers bounded as on X11. Its bytes are read once now, as SnapshotOffer reads them.
void Offer(QClipboard::Mode mode, QMimeData* offer);
// Reads the current offer's bytes again: the primary selection after the user selects more.
void Refresh(QClipboard::Mode mode);
// The program's own offer while no other program has taken its place; null otherwise.
const QMimeData* OwnOffer(QClipboard::Mode mode);
// Gives up the program's own offer, and what its readers still read.
void Withdraw(QClipboard::Mode mode);

// Another program's offer: the MIME types it lists, and a number naming it among all offers.
struct Incoming {
    std::uint64_t id = 0;
    QStringList types;
};
// The offer now, none when nobody offers anything.
std::optional<Incoming> Current(QClipboard::Mode mode);
// The read end, non-blocking, of a pipe the owner of offer `id` writes its text as `type` into;
// -1 when that offer is no longer the current one.
int Receive(QClipboard::Mode mode, std::uint64_t id, const QString& type);

}  // namespace bytefold::wayland
