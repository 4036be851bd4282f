#include "view/SelectionStream.h"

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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/PieceTable.h"
#include "view/ApplicationFilter.h"
#include "view/Big5.h"
#include "view/SelectionReaders.h"
#include "view/ViewClipboard.h"
#include "view/XcbAtom.h"

namespace bytefold {

namespace {

// Offers smaller than this go through Qt, which sends them in one piece.
constexpr Pos kStreamFrom = Pos{1} << 20;
// The most (target, property) pairs a MULTIPLE may ask for: each text one is a reader of its own.
constexpr std::uint32_t kMostPairs = 64;

// The atoms of `names`, asked for all at once: one round trip, not one a name.
std::vector<xcb_atom_t> InternAll(xcb_connection_t* c, const std::vector<const char*>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : names) cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
        atoms.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
        std::free(reply);
    }
    return atoms;
}

// The reader's window may be gone at any time: what is sent to it reports no error.
void Quietly(xcb_connection_t* c, xcb_void_cookie_t cookie) { xcb_discard_reply(c, cookie.sequence); }

// One reader's transfer: a snapshot of the offered bytes (shared by the targets of one MULTIPLE)
// and the block to send next.
struct Transfer {
    std::shared_ptr<const PieceTable> bytes;
    std::unique_ptr<TextBlocks> blocks;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string next;
    QElapsedTimer idle;
    QElapsedTimer started;
    qint64 sent = 0;  // blocks the reader has taken
};

class Stream final : public QAbstractNativeEventFilter {
public:
    explicit Stream(xcb_connection_t* c)
        : c_(c), ownBase_(xcb_get_setup(c)->resource_id_base), ownMask_(xcb_get_setup(c)->resource_id_mask) {
        std::vector<const char*> names = {"CLIPBOARD", "INCR", "MULTIPLE", "TARGETS", "TIMESTAMP", "SAVE_TARGETS", "ATOM_PAIR"};
        for (const ClipboardTarget& target : kClipboardTargets) names.push_back(target.name);
        const std::vector<xcb_atom_t> atoms = InternAll(c, names);
        clipboard_ = atoms[0], incr_ = atoms[1], multiple_ = atoms[2], targets_ = atoms[3];
        timestamp_ = atoms[4], saveTargets_ = atoms[5], atomPair_ = atoms[6];
        forms_.assign(atoms.begin() + 7, atoms.end());
        // The most a property change can carry, in the worst case of bytes of text per byte.
        const Pos most = static_cast<Pos>(xcb_get_maximum_request_length(c)) * 4 - 64;
        block_ = std::clamp<Pos>(most / TextBlocks::kMostPerByte, 2, kStreamBlock);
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
        // TARGETS, TIMESTAMP and the like stay Qt's: they convert nothing.
        const bool multiple = request.target == multiple_;
        const std::optional<TextForm> form = FormOf(request.target);
        if (!multiple && !form) return false;
        auto bytes = std::make_shared<PieceTable>();
        if (!SnapshotOffer(QGuiApplication::clipboard()->mimeData(mode), *bytes)) return false;
        if (bytes->Length() < kStreamFrom) return false;
        // An old client may name no property for one target: the target's name serves. A MULTIPLE
        // without the property that lists its pairs cannot be answered.
        const xcb_atom_t none = XCB_ATOM_NONE;
        const xcb_atom_t property = request.property != none ? request.property : multiple ? none : request.target;
        bool answered = false;
        if (property != XCB_ATOM_NONE && Admit(request.requestor)) {
            answered = multiple ? AnswerMultiple(request.requestor, property, bytes) : Begin(request.requestor, property, request.target, *form, bytes);
            if (!HasTransfers(request.requestor)) Release(request.requestor);
        }
        Notify(request, answered ? property : none);
        return true;
    }

    // Whether a reader's window may be served: a transfer selects property changes on it, which for
    // one of our own windows would replace the events this program asked for there (keys, focus,
    // exposure). Such a request is refused, as is one beyond the readers served at once, and one
    // whose window is gone.
    bool Admit(xcb_window_t window) {
        const bool ours = (window & ~ownMask_) == ownBase_;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        return !ours && transfers_.size() < kMostReaders && Succeeds(xcb_change_window_attributes_checked(c_, window, XCB_CW_EVENT_MASK, &mask));
    }

    // Starts a transfer of `bytes` in `form` into the reader's property: INCR there now, the first
    // block once the reader deletes it. False past the readers served at once.
    bool Begin(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, TextForm form, const std::shared_ptr<const PieceTable>& bytes) {
        const Key key{window, property};
        transfers_.erase(key);  // the reader asks again into the same property: the old transfer is over
        if (transfers_.size() >= kMostReaders) return false;
        if (!codec_) codec_ = std::make_unique<Big5Codec>();
        auto transfer = std::make_unique<Transfer>();
        transfer->bytes = bytes;
        transfer->blocks = std::make_unique<TextBlocks>(*bytes, 0, bytes->Length(), *codec_, form, block_);
        transfer->type = type;  // what Qt names a smaller copy's answer: the target itself
        transfer->next = transfer->blocks->Next();
        transfer->idle.start();
        transfer->started.start();
        // INCR's value is a lower bound of the size: a CR LF becomes one byte, a pair one byte at least.
        const auto atLeast = static_cast<std::uint32_t>(std::min<Pos>(bytes->Length() / 2, std::numeric_limits<std::uint32_t>::max()));
        Quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, property, incr_, 32, 1, &atLeast));
        transfers_.emplace(key, std::move(transfer));
        if (!reaper_.isActive()) reaper_.start();
        return true;
    }

    // A MULTIPLE: the reader's property lists (target, property) pairs; each is answered into its
    // own property, a text one as a transfer of its own (the ICCCM lets any of them be INCR), and
    // one that is not answered has its property replaced by None in the list, which is written
    // back. A list too long to read at once is refused whole.
    bool AnswerMultiple(xcb_window_t window, xcb_atom_t property, const std::shared_ptr<const PieceTable>& bytes) {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 2 * kMostPairs), nullptr);
        std::vector<xcb_atom_t> pairs;
        const bool read = reply && reply->format == 32 && reply->bytes_after == 0;
        if (read) {
            const auto* items = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            pairs.assign(items, items + (xcb_get_property_value_length(reply) / 4 & ~1));
        }
        std::free(reply);
        if (!read) return false;
        std::set<xcb_atom_t> used{property};  // a property answers one pair, and never the list's own
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            const xcb_atom_t target = pairs[i], into = pairs[i + 1];
            bool done = false;
            if (into != XCB_ATOM_NONE && used.insert(into).second) {
                if (target == targets_) {
                    done = AnswerTargets(window, into);
                } else if (const std::optional<TextForm> form = FormOf(target)) {
                    done = Begin(window, into, target, *form, bytes);
                }
            }
            if (!done) pairs[i + 1] = XCB_ATOM_NONE;
        }
        Quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, property, atomPair_, 32,
                                                static_cast<std::uint32_t>(pairs.size()), pairs.data()));
        return true;
    }

    // TARGETS within a MULTIPLE: what Qt answers to it alone, in its order.
    bool AnswerTargets(xcb_window_t window, xcb_atom_t property) {
        std::vector<xcb_atom_t> atoms = forms_;
        atoms.insert(atoms.end(), {targets_, multiple_, timestamp_, saveTargets_});
        Quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                                                static_cast<std::uint32_t>(atoms.size()), atoms.data()));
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

    std::optional<TextForm> FormOf(xcb_atom_t target) const {
        for (std::size_t i = 0; i < forms_.size(); ++i) {
            if (forms_[i] == target && target != XCB_ATOM_NONE) return kClipboardTargets[i].form;
        }
        return std::nullopt;
    }

    // Whether the server carried out a request (a round trip: only when a transfer starts).
    bool Succeeds(xcb_void_cookie_t cookie) {
        xcb_generic_error_t* error = xcb_request_check(c_, cookie);
        std::free(error);
        return error == nullptr;
    }

    void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        Quietly(c_, xcb_send_event_checked(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, SelectionNotify(request, property).data()));
        xcb_flush(c_);
    }

    bool HasTransfers(xcb_window_t window) const {
        return std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.first.first == window; });
    }

    // The reader's window is no longer watched.
    void Release(xcb_window_t window) {
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        Quietly(c_, xcb_change_window_attributes_checked(c_, window, XCB_CW_EVENT_MASK, &none));
    }

    void Forget(const Key key) {  // a copy: erasing frees the map's own
        if (transfers_.erase(key) == 0) return;
        if (!HasTransfers(key.first)) Release(key.first);
        if (transfers_.empty()) reaper_.stop();
    }

    void DropIdle() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            const Key key = it->first;
            const Transfer& t = *it->second;
            const qint64 took = t.started.elapsed();
            const bool idle = ReaderGone(t.idle.elapsed(), took, t.sent);
            ++it;
            if (idle) Forget(key);
        }
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, multiple_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE;
    xcb_atom_t timestamp_ = XCB_ATOM_NONE, saveTargets_ = XCB_ATOM_NONE, atomPair_ = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> forms_;  // kClipboardTargets' atoms, in its order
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
    InstallForApplication(stream, [] { stream = nullptr; });
}

}  // namespace bytefold
