// An X11 atom by its name, a client message to a window and the answer to a selection request:
// for the program's own connections and for the peers tests and benchmarks play alike.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace bytefold {

// The atom named `name` on the server of `c`, made there when it is new; None when no answer came
// (the connection broken).
inline xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Sends `window` a client message of `type` (format 32) holding `data`, at most five values, as a
// window manager or a peer does; the caller flushes.
inline void SendClientMessage(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    int i = 0;
    for (const std::uint32_t value : data) {
        if (i < 5) message.data.data32[i++] = value;
    }
    // The server reads 32 bytes, the size of every event.
    static_assert(sizeof message == 32);
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
}

// The answer to a selection request, as the 32 bytes of an event the server takes (more than the
// struct): `property` holds the answer, or is None for a refusal.
inline std::array<char, 32> SelectionNotify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    std::array<char, 32> wire{};
    std::memcpy(wire.data(), &notify, sizeof notify);
    return wire;
}

}  // namespace bytefold
