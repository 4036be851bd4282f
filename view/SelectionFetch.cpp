#include "view/SelectionFetch.h"

#include <QGuiApplication>
#include <QStringDecoder>
#include <QtGui/qguiapplication_platform.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/BigAlloc.h"
#include "core/Exceptions.h"
#include "core/LoadProgress.h"
#include "core/Tuning.h"
#include "view/Big5.h"
#include "view/ViewClipboard.h"
#include "view/WaylandSelection.h"
#include "view/XcbAtom.h"

namespace bytefold {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStallMs = 10000;
// How long an owner may send nothing before the paste is given up.
std::chrono::milliseconds StallTime() {
    const int tuned = ProgramTuning().pasteStallMilliseconds.load();
    return std::chrono::milliseconds(tuned >= 0 ? tuned : kStallMs);
}
// How much of the owner's text is read and encoded at a time: a non-INCR property may be as big
// as a request can be (tens of MiB), and is read in slices of this.
constexpr std::uint32_t kSlice = std::uint32_t{1} << 18;
// The Big5 bytes go into blocks of this much address space, each touched only as it is written.
constexpr std::size_t kPasteBlock = std::size_t{32} << 20;
// Between looks at whether the owner still holds the selection, while it sends nothing.
constexpr std::chrono::milliseconds kOwnerCheck{500};
// The most atoms of an owner's list of targets that are read (4 MB): its text targets are found
// wherever they stand among them, and what an owner lists past them is never read.
constexpr std::uint64_t kMaxTargets = 1000000;
constexpr std::uint64_t kNoLimit = UINT64_MAX;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> Own(T* p) {
    return Reply<T>(p, &std::free);
}

[[noreturn]] void Fail(std::string_view message) { throw EReadError(std::string(message)); }

// The Big5 bytes so far: blocks of memory of their own, each filled once and then left alone, so
// a growing paste is never copied to grow.
class Blocks {
public:
    struct Block {
        char* data;
        std::size_t capacity;
        std::size_t used;
    };
    struct List {
        std::vector<Block> blocks;
        ~List() {
            for (const Block& b : blocks) BigFree(b.data, b.capacity);
        }
    };

    Blocks() : list_(std::make_shared<List>()) {}

    // Room for `bytes` more at the end of the last block, a new block when it has not.
    char* Room(std::size_t bytes) {
        if (list_->blocks.empty() || Last().capacity - Last().used < bytes) {
            const std::size_t capacity = std::max(kPasteBlock, bytes);
            auto* memory = static_cast<char*>(BigAlloc(capacity));
            if (!memory) throw EOutOfMemory(std::string(messages::OutOfMemory));
            try {
                list_->blocks.push_back(Block{memory, capacity, 0});
            } catch (...) {
                BigFree(memory, capacity);
                throw;
            }
        }
        return Last().data + Last().used;
    }
    void Wrote(char* end) {
        total_ += static_cast<Pos>(end - (Last().data + Last().used));
        Last().used = static_cast<std::size_t>(end - Last().data);
    }
    Pos Total() const { return total_; }

    SharedPieces Share() && {
        SharedPieces out;
        for (const Block& b : list_->blocks) {
            if (b.used == 0) continue;
            out.pieces.push_back(Piece{.base = reinterpret_cast<const unsigned char*>(b.data), .length = static_cast<Pos>(b.used)});
        }
        out.owners.push_back(std::move(list_));
        return out;
    }

private:
    Block& Last() { return list_->blocks.back(); }
    std::shared_ptr<List> list_;
    Pos total_ = 0;
};

// How the owner's bytes become the paste's.
enum class Form { Raw, Utf8, Latin1 };

// The owner's bytes turned into the paste's a slice at a time, as Qt's clipboard and
// Big5Codec::Encode would turn the whole text: UTF-8 decoded as Qt's clipboard decodes it (an
// initial BOM dropped, a bad sequence as U+FFFD), one NUL at the very end dropped.
class Converter {
public:
    Converter(Form form, Blocks& out) : form_(form), out_(out) {}

    void Take(const char* bytes, std::size_t size) {
        if (form_ == Form::Raw) {
            char* room = out_.Room(size);
            if (size > 0) std::memcpy(room, bytes, size);
            out_.Wrote(room + size);
            return;
        }
        if (size == 0) return;
        if (heldNul_) {  // not the last byte after all
            heldNul_ = false;
            Encode("\0", 1, true);
        }
        if (bytes[size - 1] == '\0') {
            heldNul_ = true;
            --size;
        }
        Encode(bytes, size, true);
    }
    void Finish() {
        if (form_ != Form::Raw) Encode("", 0, false);
    }

private:
    void Encode(const char* bytes, std::size_t size, bool more) {
        const QByteArrayView in(bytes, static_cast<qsizetype>(size));
        units_.resize(static_cast<std::size_t>(size) + 4);
        QChar* end = units_.data();
        if (form_ == Form::Latin1) {
            for (std::size_t i = 0; i < size; ++i) *end++ = QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
        } else {
            units_.resize(static_cast<std::size_t>(utf8_.requiredSpace(in.size())) + 4);
            end = utf8_.appendToBuffer(units_.data(), in);
            if (!more) end = utf8_.appendToBuffer(end, QByteArrayView());  // an unfinished sequence at the end
        }
        const auto count = static_cast<std::size_t>(end - units_.data());
        // Two bytes a unit at most, and two for a surrogate held from the part before.
        char* room = out_.Room(2 * count + 2);
        out_.Wrote(encoder_.Encode(QStringView(units_.data(), static_cast<qsizetype>(count)), more, room));
    }

    Form form_;
    Blocks& out_;
    // Stateful: a sequence split between two slices is decoded whole. An initial BOM is dropped,
    // as Qt's own reading of the clipboard drops it.
    QStringDecoder utf8_{QStringDecoder::Utf8};
    Big5Encoder encoder_;
    std::vector<QChar> units_;
    bool heldNul_ = false;
};

// The window's events, when their time has come (RunProgress says when), and the user's stop.
void Advance(Pos done) {
    LoadProgress* progress = CurrentLoadProgress();
    if (progress && !progress->Advance(done, -1)) throw EAbort(std::string(messages::OperationAborted));
}

// One paste's transfer, on a connection and a window of its own: what it waits for never has to
// pass through Qt's event queue, and Qt's own windows keep their events.
class Transfer {
public:
    Transfer(xcb_connection_t* c, xcb_atom_t selection) : c_(c), selection_(selection) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        incr_ = Intern("INCR");
        targets_ = Intern("TARGETS");
    }
    ~Transfer() {
        // Destroying the window is the owner's cue that nobody reads any more.
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }

    xcb_atom_t Intern(const char* name) { return InternAtom(c_, name); }

    xcb_window_t Owner() {
        auto reply = Own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_NONE};
    }

    // Asks the owner for its text as `target`, into `property` of the window; Read and
    // ReadIncrementally then read the property its answer names. False when it refuses.
    bool Convert(xcb_atom_t target, xcb_atom_t property) {
        xcb_convert_selection(c_, window_, selection_, target, property, XCB_CURRENT_TIME);
        xcb_flush(c_);
        Reply<xcb_generic_event_t> event = Wait([&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
            return n.requestor == window_ && n.selection == selection_;
        });
        // The answer names where the text lies (ICCCM 2.4), which need not be where it was asked.
        property_ = reinterpret_cast<const xcb_selection_notify_event_t&>(*event).property;
        return property_ != XCB_ATOM_NONE;
    }

    // The property's type, its first `limit` bytes handed to take() a slice at a time, the
    // property deleted. None when the property is not there or cannot be read: an owner's answer
    // may name one it never set, or an atom no property can have.
    template <class Take>
    xcb_atom_t Read(Take&& take, std::uint64_t limit = kNoLimit) {
        xcb_atom_t type = XCB_ATOM_NONE;
        for (std::uint32_t offset = 0;;) {  // in 32-bit units, as the protocol counts
            const auto units = static_cast<std::uint32_t>(std::min<std::uint64_t>(kSlice / 4, limit / 4 + (limit % 4 != 0)));
            xcb_generic_error_t* error = nullptr;
            auto reply = Own(xcb_get_property_reply(c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, offset, units), &error));
            std::free(error);
            if (!reply && xcb_connection_has_error(c_)) Fail(messages::PasteOwnerGone);
            if (!reply) return XCB_ATOM_NONE;
            type = reply->type;
            if (type == incr_ || type == XCB_ATOM_NONE) break;
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(xcb_get_property_value_length(reply.get()), limit));
            take(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
            limit -= length;
            Pump();  // between slices too: a property may be tens of MiB
            if (reply->bytes_after == 0 || length == 0 || limit == 0) break;
            offset += length / 4;
        }
        xcb_delete_property(c_, window_, property_);
        xcb_flush(c_);
        return type;
    }

    // An INCR transfer, its property already deleted: each new value is a block, until an empty
    // one or `limit` bytes.
    template <class Take>
    void ReadIncrementally(Take&& take, std::uint64_t limit = kNoLimit) {
        while (limit > 0) {
            Wait([&](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                return n.window == window_ && n.atom == property_ && n.state == XCB_PROPERTY_NEW_VALUE;
            });
            bool empty = true;
            const xcb_atom_t type = Read(
                [&](const char* bytes, std::uint32_t length) {
                    if (length > 0) empty = false;
                    limit -= length;
                    take(bytes, length);
                },
                limit);
            if (type != XCB_ATOM_NONE && empty) return;
        }
    }

    void SetOwner(xcb_window_t owner) { owner_ = owner; }
    void SetDone(const std::function<Pos()>& done) { done_ = done; }
    xcb_atom_t IncrAtom() const { return incr_; }
    xcb_atom_t TargetsAtom() const { return targets_; }

private:
    // The first event that `match` accepts, the window kept painted meanwhile (and Escape heard);
    // raises when the owner goes away or sends nothing for the stall time.
    template <class Match>
    Reply<xcb_generic_event_t> Wait(Match&& match) {
        const auto stall = StallTime();
        const Clock::time_point start = Clock::now();
        Clock::time_point checked = start;
        for (;;) {
            while (auto* raw = xcb_poll_for_event(c_)) {
                Reply<xcb_generic_event_t> event = Own(raw);
                if (match(*event)) return event;
            }
            if (xcb_connection_has_error(c_)) Fail(messages::PasteOwnerGone);
            Pump();
            const Clock::time_point now = Clock::now();
            if (now - checked >= kOwnerCheck) {
                checked = now;
                if (owner_ != XCB_NONE && Owner() != owner_) Fail(messages::PasteOwnerGone);
            }
            if (now - start >= stall) Fail(messages::PasteStalled);
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 4);
        }
    }

    void Pump() { Advance(done_ ? done_() : 0); }

    xcb_connection_t* c_;
    xcb_atom_t selection_;
    xcb_window_t window_ = XCB_NONE;
    xcb_window_t owner_ = XCB_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE;
    std::function<Pos()> done_;
};

// What the owner offers, in the order it is best taken: another bytefold's bytes as they are,
// then text in UTF-8, then in Latin-1.
struct Choice {
    xcb_atom_t target;
    Form form;
};

// The best of `wanted` that the owner lists among its targets, wherever it lists it. An owner
// that cannot list them (it refuses, or names a property it never set or one that cannot be
// read), lists none, or lists kMaxTargets with no text among them, is asked for UTF-8.
Choice ChooseTarget(Transfer& transfer, const std::vector<Choice>& wanted) {
    std::size_t best = wanted.size();
    std::uint64_t listed = 0;
    const auto take = [&](const char* bytes, std::uint32_t length) {
        for (std::uint32_t at = 0; at + sizeof(xcb_atom_t) <= length; at += sizeof(xcb_atom_t), ++listed) {
            xcb_atom_t atom;
            std::memcpy(&atom, bytes + at, sizeof atom);
            for (std::size_t i = 0; i < best; ++i) {
                if (wanted[i].target == atom) best = i;
            }
        }
    };
    const std::uint64_t limit = kMaxTargets * sizeof(xcb_atom_t);
    // An answer in a property of its own: what an owner still sends of the list cannot mix with the text.
    if (transfer.Convert(transfer.TargetsAtom(), transfer.Intern("BYTEFOLD_TARGETS")) && transfer.Read(take, limit) == transfer.IncrAtom()) {
        transfer.ReadIncrementally(take, limit);
    }
    if (best < wanted.size()) return wanted[best];
    if (listed == 0 || listed >= kMaxTargets) return wanted[1];  // UTF8_STRING
    Fail(messages::PasteNoText);
}

// The offer's MIME types in the order they are best taken: another bytefold's bytes as they are,
// then text in UTF-8, then in Latin-1.
struct TypeChoice {
    const char* type;
    Form form;
};
constexpr TypeChoice kWaylandTypes[] = {
    {kBytesMimeType, Form::Raw},     {"text/plain;charset=utf-8", Form::Utf8}, {"UTF8_STRING", Form::Utf8},
    {"text/plain", Form::Utf8},      {"STRING", Form::Latin1},                 {"TEXT", Form::Latin1},
};

struct ClosePipe {
    void operator()(const int* fd) const { ::close(*fd); }
};

// Whether the offer goes within kOwnerCheck, nothing in its place: an owner that dies before it
// sends anything closes the pipe as one with nothing to send does.
bool OfferGoes(QClipboard::Mode mode) {
    for (const Clock::time_point start = Clock::now(); Clock::now() - start < kOwnerCheck;) {
        if (!wayland::Current(mode)) return true;
        Advance(0);
        ::poll(nullptr, 0, 4);
    }
    return false;
}

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

// Another Wayland program's offer, read from the pipe its owner writes into as it comes, each
// read encoded at once. An owner whose offer is gone with nothing in its place (it went away) and
// that sends nothing for kOwnerCheck is given up, as one that sends nothing for the stall time is;
// one whose offer another program's replaced may still finish.
SharedPieces ReadWaylandProgramsText(QClipboard::Mode mode, ViewHost& host) {
    const std::optional<wayland::Incoming> offer = wayland::Current(mode);
    if (!offer) return SharedPieces{};
    const auto* choice = std::find_if(std::begin(kWaylandTypes), std::end(kWaylandTypes),
                                      [&](const TypeChoice& c) { return offer->types.contains(QLatin1String(c.type)); });
    if (choice == std::end(kWaylandTypes)) Fail(messages::PasteNoText);
    host.BeginBusy();
    const int fd = wayland::Receive(mode, offer->id, QString::fromLatin1(choice->type));
    if (fd < 0) Fail(messages::PasteOwnerGone);
    const std::unique_ptr<const int, ClosePipe> closing(&fd);
    Blocks blocks;
    Converter converter(choice->form, blocks);
    std::vector<char> slice(kSlice);
    const auto stall = StallTime();
    for (Clock::time_point heard = Clock::now();;) {
        const ssize_t n = ::read(fd, slice.data(), slice.size());
        if (n == 0 && blocks.Total() == 0 && OfferGoes(mode)) Fail(messages::PasteOwnerGone);
        if (n == 0) break;
        if (n > 0) {
            converter.Take(slice.data(), static_cast<std::size_t>(n));
            heard = Clock::now();
        } else if (errno != EAGAIN && errno != EINTR) {
            Fail(messages::PasteOwnerGone);
        }
        Advance(blocks.Total());
        if (n > 0) continue;
        const Clock::duration quiet = Clock::now() - heard;
        if (quiet >= kOwnerCheck && !wayland::Current(mode)) Fail(messages::PasteOwnerGone);
        if (quiet >= stall) Fail(messages::PasteStalled);
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, 4);
    }
    converter.Finish();
    return std::move(blocks).Share();
}

std::optional<SharedPieces> ReadOtherProgramsText(QClipboard::Mode mode, ViewHost& host) {
    if (!qGuiApp) return std::nullopt;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return std::nullopt;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection()) return std::nullopt;

    const QByteArray display = qgetenv("DISPLAY");
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    if (xcb_connection_has_error(connection.get())) return std::nullopt;  // Qt's own connection then
    xcb_connection_t* c = connection.get();

    Transfer transfer(c, mode == QClipboard::Clipboard ? InternAtom(c, "CLIPBOARD") : xcb_atom_t{XCB_ATOM_PRIMARY});
    const xcb_window_t owner = transfer.Owner();
    if (owner == XCB_NONE) return SharedPieces{};
    transfer.SetOwner(owner);
    host.BeginBusy();

    const std::vector<Choice> wanted = {
        {transfer.Intern(kBytesMimeType), Form::Raw},
        {transfer.Intern("UTF8_STRING"), Form::Utf8},
        {transfer.Intern("text/plain;charset=utf-8"), Form::Utf8},
        {transfer.Intern("text/plain"), Form::Utf8},
        {XCB_ATOM_STRING, Form::Latin1},
        {transfer.Intern("TEXT"), Form::Latin1},
    };
    const Choice choice = ChooseTarget(transfer, wanted);

    Blocks blocks;
    transfer.SetDone([&blocks] { return blocks.Total(); });
    if (!transfer.Convert(choice.target, transfer.Intern("BYTEFOLD_PASTE"))) Fail(messages::PasteRefused);
    Converter converter(choice.form, blocks);
    const auto take = [&](const char* bytes, std::uint32_t length) { converter.Take(bytes, length); };
    const xcb_atom_t type = transfer.Read(take);
    if (type == XCB_ATOM_NONE) Fail(messages::PasteRefused);  // its answer names no property it set
    if (type == transfer.IncrAtom()) transfer.ReadIncrementally(take);
    converter.Finish();
    return std::move(blocks).Share();
}

}  // namespace bytefold
