/*
 * Runs the clipboard and the primary selection on a Wayland event queue and a thread of their own,
 * beside Qt's use of the same connection. For a copy, the GUI thread takes a snapshot of the bytes
 * and posts a command; the thread makes the protocol calls and streams the text into readers'
 * pipes without blocking. For other programs' offers, the thread records an id and the types under
 * a lock, and the GUI thread asks for one by that id and gets a pipe to read. One device, made on
 * first use, serves both sides. Call Serves before Offer, Refresh, Current or Receive, which use
 * the device unchecked.
 */
#include "view/WaylandSelection.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "primary-selection-client.h"
#include "view/ApplicationFilter.h"
#include "view/Big5.h"
#include "view/SelectionReaders.h"
#include "view/ViewClipboard.h"

namespace bytefold::wayland {

namespace {

constexpr std::size_t kModes = 2;
// The clipboard is 0 and any other mode 1. The per-side arrays and the `mode == 0` tests below
// rely on this numbering.
std::size_t Index(QClipboard::Mode mode) { return mode == QClipboard::Clipboard ? 0 : 1; }

// Blocks a reader's pipe wakes the writer for at most, so that one fast reader leaves the others
// their turn.
constexpr int kBlocksPerTurn = 4;
// How long the selection rests before the primary selection's bytes are read again.
constexpr int kRefreshMs = 20;
// The pipe a reader hands over holds this much when the kernel lets it grow: fewer wake-ups.
constexpr int kPipeBytes = 1 << 20;

// One reader's transfer: the bytes it reads and the text still to write.
struct Writer {
    int fd = -1;
    std::size_t mode = 0;
    // The writer's own share of the snapshot: a newer snapshot, or the end of the source, leaves a
    // transfer under way with the bytes it began with. Declared before `blocks`, which reads from
    // it, so it is destroyed after it.
    std::shared_ptr<const PieceTable> bytes;
    std::unique_ptr<TextBlocks> blocks;
    std::string next;
    // How much of `next` is already in the pipe. When it equals the size of `next`, the block is
    // used up and another is due.
    std::size_t at = 0;
    // `idle` starts again at each write that moves bytes, `started` runs from the request on;
    // DropGone judges a reader by both.
    QElapsedTimer idle, started;
    // Counts whole blocks, not bytes.
    qint64 sent = 0;
    // Closing the pipe is what tells the reader the text has ended, so taking a Writer out of the
    // list, for whatever reason, ends its stream.
    ~Writer() {
        if (fd >= 0) ::close(fd);
    }
};

// The program's own offer on one side: its proxy, which offer of the GUI it is, its bytes.
struct Source {
    void* proxy = nullptr;
    std::size_t mode = 0;
    // Tells this offer from a later one on the same side, for a cancellation that arrives after
    // the program has copied again.
    std::uint64_t generation = 0;
    std::shared_ptr<const PieceTable> bytes;
};

// The fields are grouped by the thread that may touch them, and that grouping is the locking rule:
// the thread's own and the GUI's own need no lock, the shared ones are changed under `lock_`. The
// GUI thread reaches the thread's state by posting a command. As an event filter it lets
// everything through.
class Device final : public QAbstractNativeEventFilter {
public:
    static Device* Get();
    Device(wl_display* display, wl_seat* seat);
    ~Device() override;
    bool nativeEventFilter(const QByteArray&, void*, qintptr*) override { return false; }
    bool Has(std::size_t mode) const { return mode == 0 ? clipboardManager_ != nullptr : primaryManager_ != nullptr; }

    // ---- the GUI thread's side ----
    void Offer(std::size_t mode, QMimeData* offer);
    void Refresh(std::size_t mode);
    void Resnapshot(std::size_t mode);
    // Answers null once another program has taken the selection, though the offer object itself
    // stays in `own_` until the next Offer on that side replaces it.
    const QMimeData* OwnOffer(std::size_t mode) {
        const std::lock_guard hold(lock_);
        return ours_[mode] ? own_[mode].get() : nullptr;
    }
    void Withdraw(std::size_t mode);
    std::optional<Incoming> Current(std::size_t mode) {
        const std::lock_guard hold(lock_);
        return incoming_[mode];
    }
    int Receive(std::size_t mode, std::uint64_t id, const QString& type);

    // ---- the device's thread ----
    void Global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void OfferListed(void* offer, const char* type) { types_[offer].append(QString::fromUtf8(type)); }
    void NewOffer(std::size_t mode, void* offer);
    void Selection(std::size_t mode, void* offer);
    void Drag(wl_data_offer* offer);
    void Send(Source* source, const char* type, int fd);
    void Cancelled(Source* source);

private:
    void Run();
    void Start();
    void Post(std::function<void()> command);
    void RunCommands();
    void SetSelection(std::size_t mode, std::uint64_t generation, std::shared_ptr<const PieceTable> bytes, std::uint32_t serial);
    void DropSource(std::size_t mode);
    void Destroy(Source* source);
    void DestroyOffer(std::size_t mode, void* offer);
    void Write(Writer& w);
    void DropGone();
    void TearDown();

    wl_display* display_;
    wl_seat* seat_;
    wl_event_queue* queue_ = nullptr;
    int wake_ = -1;
    std::thread thread_;

    // The device's thread's own.
    wl_registry* registry_ = nullptr;
    wl_data_device_manager* clipboardManager_ = nullptr;
    std::uint32_t clipboardVersion_ = 0;
    zwp_primary_selection_device_manager_v1* primaryManager_ = nullptr;
    wl_data_device* clipboardDevice_ = nullptr;
    zwp_primary_selection_device_v1* primaryDevice_ = nullptr;
    // Owns the sources, keyed by proxy; `current_` merely points into it, so Destroy clears that
    // pointer before it erases the entry.
    std::map<void*, std::unique_ptr<Source>> sources_;
    std::array<Source*, kModes> current_{};
    std::map<void*, QStringList> types_;  // what each offer announced so far
    wl_data_offer* drag_ = nullptr;
    std::vector<std::unique_ptr<Writer>> writers_;
    std::unique_ptr<Big5Codec> codec_;
    // Set by a posted command, so on the device's own thread, and therefore needs no lock.
    bool stop_ = false;

    // Shared with the GUI thread.
    std::mutex lock_;
    std::condition_variable readyChanged_;
    bool ready_ = false;
    std::vector<std::function<void()>> commands_;
    std::array<bool, kModes> ours_{};
    std::array<std::uint64_t, kModes> ownGeneration_{};
    // The thread alone changes it, but Receive uses the proxy from the GUI thread, so an old offer
    // is swapped out under the lock before it is destroyed.
    std::array<void*, kModes> offer_{};  // another program's offer now (a proxy of the thread's)
    std::array<std::optional<Incoming>, kModes> incoming_;
    // Ids are handed out once each, so a request that names an earlier selection can be told from
    // one for the present selection.
    std::uint64_t nextId_ = 1;

    // The GUI thread's own.
    std::array<std::unique_ptr<QMimeData>, kModes> own_;
    std::array<QTimer, kModes> refresh_;
    std::uint64_t generation_ = 0;
};

Device* device = nullptr;
bool tried = false;

// ---- the protocols' listeners: each hands its event to the device ----

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<Device*>(data)->Global(registry, name, interface, version);
}
// The empty handlers here and below are needed: libwayland aborts the program when an event
// arrives whose listener entry is null.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

void OnDataOffer(void* data, wl_data_offer* offer, const char* type) { static_cast<Device*>(data)->OfferListed(offer, type); }
void OnOfferActions(void*, wl_data_offer*, std::uint32_t) {}
// The two events about drag actions have the same signature, so one empty handler fills both
// entries; kDataSource does likewise with OnDndDone.
const wl_data_offer_listener kDataOffer = {OnDataOffer, OnOfferActions, OnOfferActions};

void OnPrimaryOffer(void* data, zwp_primary_selection_offer_v1* offer, const char* type) {
    static_cast<Device*>(data)->OfferListed(offer, type);
}
const zwp_primary_selection_offer_v1_listener kPrimaryOffer = {OnPrimaryOffer};

void OnNewDataOffer(void* data, wl_data_device*, wl_data_offer* offer) { static_cast<Device*>(data)->NewOffer(0, offer); }
void OnEnter(void* data, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer) {
    static_cast<Device*>(data)->Drag(offer);
}
void OnLeave(void* data, wl_data_device*) { static_cast<Device*>(data)->Drag(nullptr); }
void OnMotion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void OnDrop(void*, wl_data_device*) {}
void OnSelection(void* data, wl_data_device*, wl_data_offer* offer) { static_cast<Device*>(data)->Selection(0, offer); }
const wl_data_device_listener kDataDevice = {OnNewDataOffer, OnEnter, OnLeave, OnMotion, OnDrop, OnSelection};

void OnNewPrimaryOffer(void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
    static_cast<Device*>(data)->NewOffer(1, offer);
}
void OnPrimarySelection(void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
    static_cast<Device*>(data)->Selection(1, offer);
}
const zwp_primary_selection_device_v1_listener kPrimaryDevice = {OnNewPrimaryOffer, OnPrimarySelection};

// A source's listener data is its Source; the device is reached through `device`, which outlives it.
void OnTarget(void*, wl_data_source*, const char*) {}
void OnSend(void* data, wl_data_source*, const char* type, std::int32_t fd) { device->Send(static_cast<Source*>(data), type, fd); }
void OnCancelled(void* data, wl_data_source*) { device->Cancelled(static_cast<Source*>(data)); }
void OnDndDone(void*, wl_data_source*) {}
void OnAction(void*, wl_data_source*, std::uint32_t) {}
const wl_data_source_listener kDataSource = {OnTarget, OnSend, OnCancelled, OnDndDone, OnDndDone, OnAction};

void OnPrimarySend(void* data, zwp_primary_selection_source_v1*, const char* type, std::int32_t fd) {
    device->Send(static_cast<Source*>(data), type, fd);
}
void OnPrimaryCancelled(void* data, zwp_primary_selection_source_v1*) { device->Cancelled(static_cast<Source*>(data)); }
const zwp_primary_selection_source_v1_listener kPrimarySource = {OnPrimarySend, OnPrimaryCancelled};

// The serial of the last input Qt saw: what a selection must be set with.
std::uint32_t LastSerial() {
    // The number comes back as the pointer's own value, not as something it points to.
    return static_cast<std::uint32_t>(reinterpret_cast<quintptr>(QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("serial")));
}

// Called on the GUI thread, where the offer lives. The result is handed on as const and not
// changed again, so the device's thread can read it without a lock.
std::shared_ptr<const PieceTable> BytesOf(const QMimeData* offer) {
    auto bytes = std::make_shared<PieceTable>();
    SnapshotOffer(offer, *bytes);
    return bytes;
}

// ---- the device ----

Device* Device::Get() {
    // `tried` is set only once there is an application on Wayland, so an earlier call does not
    // spoil a later one. After that the lookup is not repeated, even when the display or the seat
    // was missing.
    if (tried || !qGuiApp) return device;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return nullptr;
    tried = true;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = static_cast<wl_display*>(native ? native->nativeResourceForIntegration("wl_display") : nullptr);
    auto* seat = static_cast<wl_seat*>(native ? native->nativeResourceForIntegration("wl_seat") : nullptr);
    if (!display || !seat) return nullptr;
    device = new Device(display, seat);
    // The callback forgets the device and the attempt together, so that a later Get starts afresh
    // instead of returning a stale pointer.
    InstallForApplication(device, [] {
        device = nullptr;
        tried = false;
    });
    return device;
}

Device::Device(wl_display* display, wl_seat* seat) : display_(display), seat_(seat) {
    for (std::size_t mode = 0; mode < kModes; ++mode) {
        refresh_[mode].setSingleShot(true);
        refresh_[mode].setInterval(kRefreshMs);
        QObject::connect(&refresh_[mode], &QTimer::timeout, [this, mode] { Resnapshot(mode); });
    }
    // The queue and the eventfd must exist before the thread starts, since Run uses both at once.
    queue_ = wl_display_create_queue(display_);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
    std::unique_lock hold(lock_);
    // Holds the GUI thread until Start is through, so the first Has already knows which managers
    // the compositor announced. The condition is tested before waiting, so a thread that is ready
    // sooner is not missed.
    readyChanged_.wait(hold, [this] { return ready_; });
}

Device::~Device() {
    // The thread ends itself: the command sets `stop_`, the loop leaves, and TearDown destroys the
    // proxies. Only after the join may the queue go, because those proxies belong to it.
    Post([this] { stop_ = true; });
    thread_.join();
    wl_event_queue_destroy(queue_);
    ::close(wake_);
}

void Device::Post(std::function<void()> command) {
    {
        const std::lock_guard hold(lock_);
        // Stored before the wake-up is written, so the thread finds the command when it wakes.
        // Commands run in the order they were posted; Withdraw relies on that to find the source
        // of an Offer just before it.
        commands_.push_back(std::move(command));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void Device::RunCommands() {
    std::uint64_t count = 0;
    // The counter is emptied before the list is taken. A command posted in between sets it again
    // and costs at most one idle wake-up; the other way round, its wake-up could be swallowed and
    // the command left waiting. Several posts may share one wake-up.
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    std::vector<std::function<void()>> commands;
    {
        const std::lock_guard hold(lock_);
        commands.swap(commands_);
    }
    // Run outside the lock, so that the GUI thread can go on posting meanwhile.
    for (const auto& command : commands) command();
}

// The globals and both devices, on the queue of our own; the first selections come with the
// second round trip.
void Device::Start() {
    // The queue is set on a wrapper, not on the display, whose own queue is Qt's. The registry is
    // created through the wrapper and so starts out on our queue, as do the objects later made
    // from it; setting the queue after creation could let another thread dispatch the first
    // events.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    registry_ = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry_, &kRegistry, this);
    // This round trip brings the globals, and with them the managers tested below.
    wl_display_roundtrip_queue(display_, queue_);
    if (clipboardManager_) {
        clipboardDevice_ = wl_data_device_manager_get_data_device(clipboardManager_, seat_);
        wl_data_device_add_listener(clipboardDevice_, &kDataDevice, this);
    }
    if (primaryManager_) {
        primaryDevice_ = zwp_primary_selection_device_manager_v1_get_device(primaryManager_, seat_);
        zwp_primary_selection_device_v1_add_listener(primaryDevice_, &kPrimaryDevice, this);
    }
    wl_display_roundtrip_queue(display_, queue_);
    codec_ = std::make_unique<Big5Codec>();
}

void Device::Global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    const std::string_view is(interface);
    if (is == wl_data_device_manager_interface.name && !clipboardManager_) {
        // Bound at no more than version 3, the events that the listeners above cover: a compositor
        // offering 5 gives 3, one offering 1 gives 1. The version is kept because TearDown depends
        // on it.
        clipboardVersion_ = std::min<std::uint32_t>(version, 3);
        clipboardManager_ = static_cast<wl_data_device_manager*>(wl_registry_bind(registry, name, &wl_data_device_manager_interface, clipboardVersion_));
    } else if (is == zwp_primary_selection_device_manager_v1_interface.name && !primaryManager_) {
        primaryManager_ = static_cast<zwp_primary_selection_device_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_primary_selection_device_manager_v1_interface, 1));
    }
}

// Reads and dispatches the queue of our own, writes into the readers' pipes as they drain, and
// runs what the GUI thread asks for, until told to stop.
void Device::Run() {
    // A reader that closes its pipe early is an EPIPE here, not a signal for the whole program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Start();
    {
        const std::lock_guard hold(lock_);
        ready_ = true;
    }
    readyChanged_.notify_all();
    while (!stop_) {
        while (wl_display_prepare_read_queue(display_, queue_) != 0) wl_display_dispatch_queue_pending(display_, queue_);
        // Sends what the last turn requested before the thread goes to sleep. The prepared read
        // above must be paired below with either a read or a cancel, or other threads reading this
        // connection would wait for it.
        wl_display_flush(display_);
        std::vector<pollfd> fds = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        // The writers start at index 2, after the display and the eventfd. While there are any,
        // the poll ends after a second at the latest so that DropGone can look at the clocks;
        // without them it sleeps until something happens.
        for (const auto& w : writers_) fds.push_back({w->fd, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), writers_.empty() ? -1 : 1000);
        if (fds[0].revents & POLLIN) {
            wl_display_read_events(display_);
        } else {
            wl_display_cancel_read(display_);
        }
        // Needed after a cancelled read too: Qt's thread may have read the socket and put events
        // on our queue.
        wl_display_dispatch_queue_pending(display_, queue_);
        if (wl_display_get_error(display_) != 0) break;  // Qt ends the program for that
        if (fds[1].revents & POLLIN) RunCommands();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // A closed pipe reports an error here without being writable; it goes on to Write all
            // the same, whose failed write drops the writer.
            if (fds[i].revents == 0) continue;
            // Looked up by descriptor, not by index: the commands just run, or an earlier Write in
            // this loop, may have removed writers since the poll.
            const auto found = std::find_if(writers_.begin(), writers_.end(), [&](const auto& w) { return w->fd == fds[i].fd; });
            if (found != writers_.end()) Write(**found);
        }
        DropGone();
    }
    TearDown();
}

void Device::TearDown() {
    writers_.clear();
    // A drag's offer that is also the clipboard's is passed over here and destroyed once, in the
    // loop below. Offers and sources go before the devices and managers they came from.
    Drag(nullptr);
    for (std::size_t mode = 0; mode < kModes; ++mode) DestroyOffer(mode, offer_[mode]);
    while (!sources_.empty()) Destroy(sources_.begin()->second.get());
    if (clipboardDevice_) {
        // The release request tells the compositor as well; a device bound at an older version has
        // no such request and can only be destroyed on this side.
        if (clipboardVersion_ >= WL_DATA_DEVICE_RELEASE_SINCE_VERSION) wl_data_device_release(clipboardDevice_);
        else wl_data_device_destroy(clipboardDevice_);
    }
    if (primaryDevice_) zwp_primary_selection_device_v1_destroy(primaryDevice_);
    if (clipboardManager_) wl_data_device_manager_destroy(clipboardManager_);
    if (primaryManager_) zwp_primary_selection_device_manager_v1_destroy(primaryManager_);
    if (registry_) wl_registry_destroy(registry_);
    // The loop that usually flushes has ended, so the last requests are sent here.
    wl_display_flush(display_);
}

// ---- copies ----

void Device::Offer(std::size_t mode, QMimeData* offer) {
    refresh_[mode].stop();  // read now
    // Ownership is recorded at once, before the thread has made the source, so OwnOffer answers
    // for the new copy as soon as this returns. The new generation keeps a late cancellation of
    // the previous copy from undoing it.
    const std::uint64_t generation = ++generation_;
    {
        const std::lock_guard hold(lock_);
        ours_[mode] = true;
        ownGeneration_[mode] = generation;
    }
    own_[mode].reset(offer);
    // The bytes and the serial are taken here, while the command is being built on the GUI thread;
    // the thread gets finished values and does not touch the QMimeData.
    Post([this, mode, generation, bytes = BytesOf(offer), serial = LastSerial()] { SetSelection(mode, generation, bytes, serial); });
}

// A drag calls this on every move of the mouse: the snapshot is taken once the moves pause.
void Device::Refresh(std::size_t mode) {
    // Calls that come while the timer runs share its one snapshot. Before the first Offer on that
    // side there is nothing to read.
    if (own_[mode] && !refresh_[mode].isActive()) refresh_[mode].start();
}

void Device::Resnapshot(std::size_t mode) {
    if (!own_[mode]) return;
    Post([this, mode, generation = generation_, bytes = BytesOf(own_[mode].get())] {
        if (current_[mode] && current_[mode]->generation == generation) current_[mode]->bytes = bytes;
    });
}

void Device::Withdraw(std::size_t mode) {
    // A snapshot still pending would be of no use now. `ours_` changes at once, while the source
    // goes when the thread gets to it; readers in the middle of a transfer are cut off there, as
    // their writers are erased.
    refresh_[mode].stop();
    {
        const std::lock_guard hold(lock_);
        ours_[mode] = false;
    }
    Post([this, mode] {
        DropSource(mode);
        std::erase_if(writers_, [mode](const auto& w) { return w->mode == mode; });
    });
}

void Device::SetSelection(std::size_t mode, std::uint64_t generation, std::shared_ptr<const PieceTable> bytes, std::uint32_t serial) {
    // Held by pointer because the listener keeps the Source's address, which must stay the same
    // when ownership moves into `sources_`.
    auto source = std::make_unique<Source>();
    source->mode = mode;
    source->generation = generation;
    source->bytes = std::move(bytes);
    if (mode == 0) {
        wl_data_source* proxy = wl_data_device_manager_create_data_source(clipboardManager_);
        // The types have to be announced before the source is set as the selection; the protocol
        // does not allow adding them afterwards.
        for (const ClipboardTarget& target : kClipboardTargets) wl_data_source_offer(proxy, target.name);
        wl_data_source_add_listener(proxy, &kDataSource, source.get());
        wl_data_device_set_selection(clipboardDevice_, proxy, serial);
        source->proxy = proxy;
    } else {
        zwp_primary_selection_source_v1* proxy = zwp_primary_selection_device_manager_v1_create_source(primaryManager_);
        for (const ClipboardTarget& target : kClipboardTargets) zwp_primary_selection_source_v1_offer(proxy, target.name);
        zwp_primary_selection_source_v1_add_listener(proxy, &kPrimarySource, source.get());
        zwp_primary_selection_device_v1_set_selection(primaryDevice_, proxy, serial);
        source->proxy = proxy;
    }
    DropSource(mode);  // the old one, now that the new one has its place
    current_[mode] = source.get();
    sources_.emplace(source->proxy, std::move(source));
}

// The program's offer on that side, destroyed: the compositor then clears the selection.
void Device::DropSource(std::size_t mode) {
    if (current_[mode]) Destroy(current_[mode]);
}

void Device::Destroy(Source* source) {
    if (current_[source->mode] == source) current_[source->mode] = nullptr;
    // Copied out first, because erasing the entry frees `source`, which must not be used after
    // this call.
    void* const proxy = source->proxy;
    if (source->mode == 0) wl_data_source_destroy(static_cast<wl_data_source*>(proxy));
    else zwp_primary_selection_source_v1_destroy(static_cast<zwp_primary_selection_source_v1*>(proxy));
    sources_.erase(proxy);  // and the Source with it
}

void Device::Cancelled(Source* source) {
    const std::size_t mode = source->mode;
    {
        const std::lock_guard hold(lock_);
        // Suppose copy 7 is cancelled when the GUI thread has already made copy 8: the generations
        // differ, so `ours_` stays true for 8. Transfers already begun go on, each with its own
        // share of the bytes.
        if (ownGeneration_[mode] == source->generation) ours_[mode] = false;
    }
    Destroy(source);
}

// A reader asks: its pipe is written as it drains, a block at a time. A type that is not a copy's,
// or a reader beyond those served at once, gets its pipe closed at once: an empty answer.
void Device::Send(Source* source, const char* type, int fd) {
    // The descriptor is this function's to close from here on: it is closed on refusal, or handed
    // to a Writer whose destructor closes it.
    const std::optional<TextForm> form = FormOf(QString::fromUtf8(type));
    if (!form || writers_.size() >= kMostReaders || !source->bytes) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);  // best effort: the pipe's own size serves as well
    auto w = std::make_unique<Writer>();
    w->fd = fd;
    w->mode = source->mode;
    w->bytes = source->bytes;
    // Made over the writer's own share of the bytes, since the source may be destroyed before the
    // reader is done.
    w->blocks = std::make_unique<TextBlocks>(*w->bytes, 0, w->bytes->Length(), *codec_, *form, kStreamBlock);
    w->idle.start();
    w->started.start();
    // Nothing is written yet; the next poll in Run finds the pipe writable and calls Write.
    writers_.push_back(std::move(w));
}

// A turn is a block fetched, not a write. A new writer has `next` empty, so it fetches at once;
// with four turns it writes three blocks and leaves the fourth loaded. The next wake-up writes
// that one first and then fetches up to four more.
void Device::Write(Writer& w) {
    for (int turn = 0; turn < kBlocksPerTurn;) {
        if (w.at == w.next.size()) {
            if (w.blocks->Done()) {  // all written: the closed pipe is the end
                // This destroys `w` itself, so the function has to return without touching it
                // again.
                std::erase_if(writers_, [&w](const auto& each) { return each.get() == &w; });
                return;
            }
            w.next = w.blocks->Next();
            w.at = 0;
            ++turn;
            continue;
        }
        const ssize_t n = ::write(w.fd, w.next.data() + w.at, w.next.size() - w.at);
        if (n < 0 && errno == EINTR) continue;
        // The pipe is full. `next` and `at` keep the place, and the poll wakes this writer when
        // there is room.
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {  // the reader closed its end
            std::erase_if(writers_, [&w](const auto& each) { return each.get() == &w; });
            return;
        }
        // A write may take only part: of 1000 bytes with 400 accepted, `at` becomes 400 and the
        // other 600 go out next.
        w.at += static_cast<std::size_t>(n);
        w.idle.start();
        if (w.at == w.next.size()) ++w.sent;
    }
}

void Device::DropGone() {
    std::erase_if(writers_, [](const auto& w) { return ReaderGone(w->idle.elapsed(), w->started.elapsed(), w->sent); });
}

// ---- other programs' offers ----

void Device::NewOffer(std::size_t mode, void* offer) {
    // Makes the entry even if no type follows. The listener must be added at once, while the
    // offer's first event is being handled, because its types come right behind it and would be
    // lost without one.
    types_[offer];
    if (mode == 0) wl_data_offer_add_listener(static_cast<wl_data_offer*>(offer), &kDataOffer, this);
    else zwp_primary_selection_offer_v1_add_listener(static_cast<zwp_primary_selection_offer_v1*>(offer), &kPrimaryOffer, this);
}

void Device::DestroyOffer(std::size_t mode, void* offer) {
    if (!offer) return;
    // A later proxy may be given the same address, and must not inherit these types.
    types_.erase(offer);
    if (mode == 0) wl_data_offer_destroy(static_cast<wl_data_offer*>(offer));
    else zwp_primary_selection_offer_v1_destroy(static_cast<zwp_primary_selection_offer_v1*>(offer));
}

void Device::Selection(std::size_t mode, void* offer) {
    void* old = nullptr;
    {
        const std::lock_guard hold(lock_);
        old = std::exchange(offer_[mode], offer);
        // The types were announced before this event, so the list is complete, and a copy of it
        // goes to the GUI thread. A null offer means the selection is empty.
        if (offer) incoming_[mode] = Incoming{nextId_++, types_[offer]};
        else incoming_[mode].reset();
    }
    // Destroyed after the swap, when Receive can no longer pick it up. The same offer announced
    // twice is kept, as it is still in use.
    if (old != offer) DestroyOffer(mode, old);
}

// A drag's offer is not kept once the drag has left, or another one comes.
void Device::Drag(wl_data_offer* offer) {
    // An offer that has become the clipboard's is left to Selection to destroy. `offer_` is read
    // without the lock because this thread is the one that changes it.
    if (drag_ && drag_ != offer_[0]) DestroyOffer(0, drag_);
    drag_ = offer;
}

// Asks the selection's owner to write `type` into a new pipe and returns the reading end,
// non-blocking and the caller's to close. Returns -1 when there is no pipe to be had or the
// selection has changed: with 5 current, a request for id 4 is refused.
int Device::Receive(std::size_t mode, std::uint64_t id, const QString& type) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    bool asked = false;
    {
        const std::lock_guard hold(lock_);
        // The lock is held through the request, so the thread cannot destroy the offer between the
        // test and its use.
        if (offer_[mode] && incoming_[mode] && incoming_[mode]->id == id) {
            const QByteArray name = type.toUtf8();
            if (mode == 0) wl_data_offer_receive(static_cast<wl_data_offer*>(offer_[mode]), name.constData(), ends[1]);
            else zwp_primary_selection_offer_v1_receive(static_cast<zwp_primary_selection_offer_v1*>(offer_[mode]), name.constData(), ends[1]);
            asked = true;
        }
    }
    // Sent from here because the device's thread may be asleep in its poll. Our writing end must
    // then be closed, or the reader would not see the end when the owner closes its copy.
    wl_display_flush(display_);
    ::close(ends[1]);  // the owner has its own copy now
    if (!asked) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

}  // namespace

// The first call may create the device and then waits for its start. False means no Wayland, or a
// compositor without the manager for that side.
bool Serves(QClipboard::Mode mode) {
    Device* d = Device::Get();
    return d && d->Has(Index(mode));
}

// The device takes ownership of `offer` and deletes it when the next one on that side replaces it.
void Offer(QClipboard::Mode mode, QMimeData* offer) { Device::Get()->Offer(Index(mode), offer); }

void Refresh(QClipboard::Mode mode) { Device::Get()->Refresh(Index(mode)); }

const QMimeData* OwnOffer(QClipboard::Mode mode) { return Serves(mode) ? Device::Get()->OwnOffer(Index(mode)) : nullptr; }

// Does nothing where the side is not served, so it can be called without asking first.
void Withdraw(QClipboard::Mode mode) {
    if (Serves(mode)) Device::Get()->Withdraw(Index(mode));
}

std::optional<Incoming> Current(QClipboard::Mode mode) { return Device::Get()->Current(Index(mode)); }

int Receive(QClipboard::Mode mode, std::uint64_t id, const QString& type) { return Device::Get()->Receive(Index(mode), id, type); }

}  // namespace bytefold::wayland
