/*
 * Predicts, on X11, the frame margins a window manager will add to a window, using the extended
 * window manager hints. It first checks that the frame-extents request is listed in the root
 * window's supported atoms. It then sends the request to the root window and polls the window's
 * frame-extents property for up to 250 ms. Replies from xcb are held in unique_ptrs that release
 * them with free. The result is empty when the platform is not X11, when the request is not
 * supported, or when no answer comes in time.
 */
#include "forms/WindowFrame.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace qv::forms {

namespace {

struct FreeReply {
    // Replies from xcb are allocated with malloc and must be released with free.
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // only_if_exists is 1, so an atom the server has never seen comes back as none rather than
    // being created; a failed request also gives none.
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::char_traits<char>::length(name)),
                        name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's 32-bit values, or an empty list.
std::vector<uint32_t> readCardinals(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type) {
    // The length argument counts 32-bit units, so up to 4096 values are read.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr));
    // A missing property comes back with format 0 and so yields the empty list.
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: four values give 16 bytes, divided by 4 back to 4.
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

} // namespace

std::optional<QMargins> PredictFrameMargins(QWidget& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    const std::vector<uint32_t> atoms = readCardinals(connection, root, supported, XCB_ATOM_ATOM);
    // An atom never interned cannot appear in the list, so none means the request is unsupported.
    if (request == XCB_ATOM_NONE || std::find(atoms.begin(), atoms.end(), request) == atoms.end()) {
        return std::nullopt; // no window manager, or one that cannot tell in advance
    }

    // The message is zero-initialised; the request carries no data, only the window and the
    // message type.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // The hints send client messages to the root window with these masks so that the window
    // manager receives them.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    // The window manager answers by setting the property on the window; it usually takes a
    // millisecond or two. Past the wait the frame is taken once it is known after mapping.
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 250ms;
    do {
        const std::vector<uint32_t> ltrb =
            readCardinals(connection, id, extents, XCB_ATOM_CARDINAL);
        if (ltrb.size() == 4) {
            // The property lists left, right, top, bottom, whereas QMargins takes left, top,
            // right, bottom: {4, 4, 30, 4} gives QMargins(4, 30, 4, 4).
            return QMargins(static_cast<int>(ltrb[0]), static_cast<int>(ltrb[2]),
                            static_cast<int>(ltrb[1]), static_cast<int>(ltrb[3]));
        }
        // Each poll makes a round trip to the server; the pause keeps the loop from spinning.
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

} // namespace qv::forms
