#include "ui/SelectionStream.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "document/PieceTable.h"
#include "ui/Big5.h"
#include "ui/ViewClipboard.h"

namespace bytefold {

namespace {

// Offers smaller than this go through Qt, which sends them in one piece.
constexpr Pos kStreamFrom = Pos{1} << 20;
// Bytes of the view converted for one property change: their UTF-8 stays within the caches.
constexpr Pos kStreamBlock = Pos{1} << 18;
// A reader that takes nothing for this long has gone away.
constexpr qint64 kIdleMs = 10000;
// Readers served at once: each holds a snapshot and a block; more are refused, as the ICCCM lets
// an owner refuse any request.
constexpr std::size_t kMostReaders = 16;
// A reader slower than a block every kPaceMs, once kGraceMs have passed, holds its snapshot
// without end: it is dropped as one gone away is.
constexpr qint64 kGraceMs = 30000;
constexpr qint64 kPaceMs = 2000;

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The reader's window may be gone at any time: what is sent to it reports no error.
void Quietly(xcb_connection_t* c, xcb_void_cookie_t cookie) { xcb_discard_reply(c, cookie.sequence); }

// One reader's transfer: a snapshot of the offered bytes and the block to send next.
struct Transfer {
    PieceTable bytes;
    std::unique_ptr<Utf8Blocks> blocks;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string next;
    QElapsedTimer idle;
    QElapsedTimer started;
    qint64 sent = 0;  // blocks the reader has taken
};

class Stream final : public QAbstractNativeEventFilter {
public:
    explicit Stream(xcb_connection_t* c)
        : c_(c),
          clipboard_(Intern(c, "CLIPBOARD")),
          utf8_(Intern(c, "UTF8_STRING")),
          plainUtf8_(Intern(c, "text/plain;charset=utf-8")),
          incr_(Intern(c, "INCR")),
          ownBase_(xcb_get_setup(c)->resource_id_base),
          ownMask_(xcb_get_setup(c)->resource_id_mask) {
        // The most a property change can carry, in the worst case of three bytes of text per byte.
        const Pos most = static_cast<Pos>(xcb_get_maximum_request_length(c)) * 4 - 64;
        block_ = std::clamp<Pos>(most / 3, 2, kStreamBlock);
        QObject::connect(&reaper_, &QTimer::timeout, [this] { DropIdle(); });
        reaper_.setInterval(1000);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            return Start(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        case XCB_PROPERTY_NOTIFY:
            return Continue(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
        default:
            return false;
        }
    }

private:
    using Key = std::pair<xcb_window_t, xcb_atom_t>;  // the reader's window and property

    bool Start(const xcb_selection_request_event_t& request) {
        QClipboard::Mode mode;
        if (request.selection == clipboard_) {
            mode = QClipboard::Clipboard;
        } else if (request.selection == XCB_ATOM_PRIMARY) {
            mode = QClipboard::Selection;
        } else {
            return false;
        }
        if (request.target != utf8_ && request.target != plainUtf8_) return false;
        auto transfer = std::make_unique<Transfer>();
        if (!SnapshotOffer(QGuiApplication::clipboard()->mimeData(mode), transfer->bytes)) return false;
        if (transfer->bytes.Length() < kStreamFrom) return false;
        // A transfer selects property changes on the requestor's window, which for one of our own
        // windows would replace the events this program asked for there (keys, focus, exposure):
        // such a request is refused, as is one beyond the readers served at once, and one whose
        // window is gone.
        const bool ours = (request.requestor & ~ownMask_) == ownBase_;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (ours || transfers_.size() >= kMostReaders ||
            !Succeeds(xcb_change_window_attributes_checked(c_, request.requestor, XCB_CW_EVENT_MASK, &mask))) {
            Notify(request, XCB_ATOM_NONE);
            return true;
        }

        if (!codec_) codec_ = std::make_unique<Big5Codec>();
        transfer->blocks = std::make_unique<Utf8Blocks>(transfer->bytes, 0, transfer->bytes.Length(), *codec_, block_);
        transfer->type = request.target;
        transfer->next = transfer->blocks->Next();
        transfer->idle.start();
        transfer->started.start();
        // An old client may name no property: the target's name serves.
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        const Key key{request.requestor, property};
        Forget(key);
        // The reader deletes the property each time it has read it (the cue for the next block): the
        // property changes on its window were selected above; a Forget of its last transfer just now
        // may have unselected them.
        Quietly(c_, xcb_change_window_attributes_checked(c_, request.requestor, XCB_CW_EVENT_MASK, &mask));
        // INCR's value is a lower bound of the size: a CR LF becomes one byte, nothing becomes less.
        const auto atLeast = static_cast<std::uint32_t>(std::min<Pos>(transfer->bytes.Length() / 2, std::numeric_limits<std::uint32_t>::max()));
        Quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &atLeast));
        transfers_.emplace(key, std::move(transfer));
        Notify(request, property);
        if (!reaper_.isActive()) reaper_.start();
        return true;
    }

    bool Continue(const xcb_property_notify_event_t& event) {
        const auto found = transfers_.find(Key{event.window, event.atom});
        if (found == transfers_.end()) return false;
        if (event.state != XCB_PROPERTY_DELETE) return true;  // our own change of it
        Transfer& t = *found->second;
        Quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, event.window, event.atom, t.type, 8,
                                                static_cast<std::uint32_t>(t.next.size()), t.next.data()));
        if (t.next.empty()) {  // that empty change was the end
            Forget(found->first);
        } else {
            t.next = t.blocks->Next();  // while the reader takes this one
            t.idle.start();
            ++t.sent;
        }
        xcb_flush(c_);
        return true;
    }

    // Whether the server carried out a request (a round trip: only when a transfer starts).
    bool Succeeds(xcb_void_cookie_t cookie) {
        xcb_generic_error_t* error = xcb_request_check(c_, cookie);
        std::free(error);
        return error == nullptr;
    }

    void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        char wire[32] = {};  // an event is 32 bytes on the wire, more than the struct
        std::memcpy(wire, &notify, sizeof notify);
        Quietly(c_, xcb_send_event_checked(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire));
        xcb_flush(c_);
    }

    void Forget(const Key key) {  // a copy: erasing frees the map's own
        if (transfers_.erase(key) == 0) return;
        if (std::none_of(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.first.first == key.first; })) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            Quietly(c_, xcb_change_window_attributes_checked(c_, key.first, XCB_CW_EVENT_MASK, &none));
        }
        if (transfers_.empty()) reaper_.stop();
    }

    void DropIdle() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            const Key key = it->first;
            const Transfer& t = *it->second;
            const qint64 took = t.started.elapsed();
            const bool idle = t.idle.elapsed() > kIdleMs || (took > kGraceMs && took > kPaceMs * t.sent);
            ++it;
            if (idle) Forget(key);
        }
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_atom_t clipboard_, utf8_, plainUtf8_, incr_;
    std::uint32_t ownBase_, ownMask_;  // the window ids this connection makes
    Pos block_ = kStreamBlock;
    std::unique_ptr<Big5Codec> codec_;  // made at the first transfer: opening the code page is not free
    std::map<Key, std::unique_ptr<Transfer>> transfers_;
    QTimer reaper_;
};

}  // namespace

void StreamBigSelections() {
    static Stream* stream = nullptr;
    if (stream || !qGuiApp) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    stream = new Stream(x11->connection());
    qGuiApp->installNativeEventFilter(stream);
    // Gone with the application, while its event loop's parts still exist; a later application starts afresh.
    qAddPostRoutine([] {
        if (qGuiApp) qGuiApp->removeNativeEventFilter(stream);
        delete stream;
        stream = nullptr;
    });
}

}  // namespace bytefold
