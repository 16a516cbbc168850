/*
 * Owns an X selection through a hidden input-only window on its own connection and serves it from
 * a background thread. open subscribes to XFixes owner changes and starts serve. serve counts each
 * owner change, answers requests from text_ in one property or in INCR chunks tracked in
 * transfers_, and drops text_ when another client takes over. write_text and serve share text_,
 * transfers_ and change_count_ under mutex_, and changed_ signals each change of the count.
 * read_text uses a fresh connection and window, so it never takes events from the serving thread.
 */
#include "platform/linux/x11/clipboard.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/text/unicode.h"
#include "platform/linux/x11/connection.h"

namespace tavlo::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Code points above 0xFF have no Latin-1 byte and become '?'; for example "é€" gives 0xE9 then
// '?'.
std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  for (char32_t cp : core::text::decode(utf8)) out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
  return out;
}

// In Latin-1 each byte is its own code point, so bytes 0x80 to 0xFF become two UTF-8 bytes each.
std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  for (unsigned char ch : latin1) core::text::append_utf8(out, ch);
  return out;
}

xcb_window_t create_hidden_window(Connection& conn) {
  xcb_connection_t* c = conn.get();
  const xcb_window_t window = xcb_generate_id(c);
  // The values follow the bit order of the mask. Override-redirect set to 1 keeps the window
  // manager away, and PROPERTY_CHANGE delivers the property notifications that INCR reads rely on.
  const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, conn.root(), -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  return window;
}

// How errors name the selection: "clipboard", or "PRIMARY selection".
std::string describe(const std::string& selection) {
  return selection == "CLIPBOARD" ? "clipboard" : selection + " selection";
}

xcb_window_t selection_owner(Connection& conn, xcb_atom_t selection) {
  xcb_connection_t* c = conn.get();
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  std::free(reply);
  return owner;
}

}  // namespace

core::Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const std::string& display,
                                                               Options options) {
  auto conn = Connection::open(display);
  if (!conn) return core::Err(conn.error());
  xcb_connection_t* c = (*conn)->get();
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present)
    return core::Err(std::string("the X server has no XFIXES extension"));
  // The version query has to come before any other XFixes request; its reply carries nothing
  // needed here and is freed at once.
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));

  const xcb_atom_t selection = (*conn)->atom(options.selection);
  if (selection == XCB_ATOM_NONE) return core::Err("no X atom for the selection " + options.selection);
  const xcb_window_t window = create_hidden_window(**conn);
  xcb_xfixes_select_selection_input(
      c, window, selection,
      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // The maximum request length is given in 4-byte units. For example, 65535 units is 262140 bytes,
  // and keeping 1024 bytes back caps a chunk at 261116.
  const size_t max_request = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  options.chunk_bytes = std::clamp<size_t>(options.chunk_bytes, 1, max_request - 1024);

  std::unique_ptr<X11Clipboard> self(new X11Clipboard(std::move(*conn), window, options));
  self->display_ = display;
  self->xfixes_event_base_ = xfixes->first_event;
  self->selection_ = selection;
  // Intern every atom the serving thread needs before it starts.
  for (const char* name : {"TARGETS", "UTF8_STRING", "TEXT", "INCR", "TIMESTAMP",
                           "text/plain;charset=utf-8", "TAVLO_SELECTION"})
    self->conn_->atom(name);
  self->conn_->sync();
  // The thread holds a raw pointer; the destructor joins it before any member is destroyed, so the
  // thread never outlives the object.
  self->thread_ = std::thread([raw = self.get()] { raw->serve(); });
  return self;
}

X11Clipboard::X11Clipboard(std::unique_ptr<Connection> conn, uint32_t window, Options options)
    : conn_(std::move(conn)), window_(window), options_(options) {}

X11Clipboard::~X11Clipboard() {
  stopping_.store(true);
  conn_->wake();
  if (thread_.joinable()) thread_.join();
}

core::Result<std::int64_t> X11Clipboard::change_count() {
  if (conn_->has_error()) return core::Err(std::string("the X display connection was lost"));
  return change_count_.load();
}

core::Status X11Clipboard::write_text(const std::string& text) {
  xcb_connection_t* c = conn_->get();
  std::unique_lock lock(mutex_);
  const std::int64_t before = change_count_.load();
  text_ = text;
  // text_ is set before ownership is taken, so a request that arrives right after the server
  // grants ownership already finds text to serve.
  xcb_set_selection_owner(c, window_, selection_, XCB_CURRENT_TIME);
  lock.unlock();
  // The server may refuse ownership, and asking for the owner afterwards is the only check. On a
  // refusal, text_ is withdrawn so that no request is served from it.
  if (selection_owner(*conn_, selection_) != window_) {
    std::lock_guard relock(mutex_);
    text_.reset();
    return core::Err("the X server did not give us the " + describe(options_.selection));
  }
  // Our own change of owner comes back as an XFixes event; wait for it so that a change count
  // read after this call already includes it.
  lock.lock();
  // The wait ends when the count changes or after 500 ms; a missed event still returns success,
  // because ownership was already confirmed.
  changed_.wait_for(lock, std::chrono::milliseconds(500),
                    [&] { return change_count_.load() != before; });
  return {};
}

void X11Clipboard::serve() {
  xcb_connection_t* c = conn_->get();
  while (!stopping_.load()) {
    bool woken = false;
    xcb_generic_event_t* ev = conn_->wait_event(std::nullopt, &woken);
    if (!ev) {
      if (conn_->has_error()) return;
      continue;
    }
    // The top bit marks events that another client sent through SendEvent; masking it off treats
    // those like events from the server.
    const uint8_t type = ev->response_type & 0x7f;
    if (type == xfixes_event_base_ + XCB_XFIXES_SELECTION_NOTIFY) {
      {
        std::lock_guard lock(mutex_);
        // The count is increased under mutex_, so write_text, between reading its before value and
        // starting to wait, cannot miss the notify.
        change_count_.fetch_add(1);
      }
      changed_.notify_all();
    } else if (type == XCB_SELECTION_REQUEST) {
      on_selection_request(ev);
    } else if (type == XCB_SELECTION_CLEAR) {
      auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
      // A clear can arrive after we took the selection back; only a real loss drops the text.
      if (clear->selection == selection_ &&
          selection_owner(*conn_, clear->selection) != window_) {
        std::lock_guard lock(mutex_);
        text_.reset();
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* prop = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      if (prop->state == XCB_PROPERTY_DELETE) on_property_delete(prop->window, prop->atom);
    }
    std::free(ev);
    xcb_flush(c);
  }
}

void X11Clipboard::on_selection_request(const void* event) {
  const auto* req = static_cast<const xcb_selection_request_event_t*>(event);
  xcb_connection_t* c = conn_->get();
  const xcb_atom_t targets = conn_->atom("TARGETS");
  const xcb_atom_t utf8 = conn_->atom("UTF8_STRING");
  const xcb_atom_t text_atom = conn_->atom("TEXT");
  const xcb_atom_t mime = conn_->atom("text/plain;charset=utf-8");
  // Clients from before ICCCM 2 leave the property out; they mean the target.
  const xcb_atom_t property = req->property == XCB_NONE ? req->target : req->property;

  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = text_;
  }
  bool answered = false;
  // Requests for another selection, or requests made while no text is held, are answered with
  // property None, which tells the requestor the conversion failed.
  if (text && req->selection == selection_) {
    if (req->target == targets) {
      // These are the offered targets: STRING gets a Latin-1 copy, and the other text targets get
      // the UTF-8 text unchanged.
      const xcb_atom_t list[] = {targets, utf8, mime, text_atom, XCB_ATOM_STRING};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                          sizeof list / sizeof list[0], list);
      answered = true;
    } else if (req->target == utf8 || req->target == mime || req->target == text_atom ||
               req->target == XCB_ATOM_STRING) {
      std::string data = req->target == XCB_ATOM_STRING ? utf8_to_latin1(*text) : *text;
      xcb_atom_t type = utf8;
      if (req->target == XCB_ATOM_STRING) type = XCB_ATOM_STRING;
      if (req->target == mime) type = mime;
      // For example, with chunk_bytes 1000, a 2500-byte text goes as INCR: chunks of 1000, 1000
      // and 500, then an empty one.
      if (data.size() > options_.chunk_bytes) {
        // Too large for one request: announce INCR and send chunks as the requestor deletes
        // the property.
        const uint32_t size = static_cast<uint32_t>(data.size());
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Selecting PropertyNotify on the requestor's window is how the deletes that ask for each
        // next chunk reach serve.
        xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property,
                            conn_->atom("INCR"), 32, 1, &size);
        std::lock_guard lock(mutex_);
        // Transfers are keyed by window and property, so one requestor can run several at once on
        // different properties; a new request on the same pair replaces the old transfer.
        transfers_[{req->requestor, property}] = Transfer{std::move(data), 0, type};
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, type, 8,
                            static_cast<uint32_t>(data.size()), data.data());
      }
      answered = true;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = req->time;
  notify.requestor = req->requestor;
  notify.selection = req->selection;
  notify.target = req->target;
  notify.property = answered ? property : XCB_NONE;
  xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
}

// Each delete by the requestor triggers the next chunk; deletes of other properties or windows
// find no transfer and are ignored.
void X11Clipboard::on_property_delete(uint32_t window, uint32_t property) {
  std::lock_guard lock(mutex_);
  auto it = transfers_.find({window, property});
  if (it == transfers_.end()) return;
  Transfer& t = it->second;
  const size_t n = std::min(options_.chunk_bytes, t.data.size() - t.offset);
  xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, window, property, t.type, 8,
                      static_cast<uint32_t>(n), t.data.data() + t.offset);
  t.offset += n;
  // The zero-length chunk that ends the transfer has now been written.
  if (n == 0) transfers_.erase(it);
}

// A selection with no owner gives no text without any request being sent.
core::Result<std::optional<std::string>> X11Clipboard::read_text() {
  auto opened = Connection::open(display_);
  if (!opened) return core::Err(opened.error());
  Connection& conn = **opened;
  xcb_connection_t* c = conn.get();
  const xcb_atom_t clipboard = conn.atom(options_.selection);
  if (selection_owner(conn, clipboard) == XCB_NONE) return std::optional<std::string>();

  const xcb_window_t window = create_hidden_window(conn);
  const xcb_atom_t property = conn.atom("TAVLO_SELECTION");
  const xcb_atom_t incr = conn.atom("INCR");

  // Waits for one event of interest, or fails at the time-out.
  auto wait_for = [&](auto&& wanted) -> xcb_generic_event_t* {
    // Each call to wait_for starts a new read_timeout, so an INCR read may take up to one time-out
    // per chunk.
    const auto deadline = Clock::now() + options_.read_timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      xcb_generic_event_t* ev = conn.wait_event(left, nullptr);
      if (!ev) {
        if (conn.has_error()) return nullptr;
        continue;
      }
      if (wanted(ev)) return ev;
      std::free(ev);
    }
  };

  // UTF8_STRING is asked for first, and STRING is the fallback for owners that refuse it.
  for (xcb_atom_t target : {conn.atom("UTF8_STRING"), static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    // Clearing the property first keeps anything left over from an earlier read from being taken
    // as the answer.
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_generic_event_t* ev = wait_for([&](xcb_generic_event_t* e) {
      return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
             reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == window;
    });
    if (!ev) return core::Err("the " + describe(options_.selection) + " owner did not answer in time");
    const bool refused = reinterpret_cast<xcb_selection_notify_event_t*>(ev)->property == XCB_NONE;
    std::free(ev);
    if (refused) continue;  // not this kind of text; try the next, or there is none

    auto first = read_property(c, window, property, /*remove=*/true);
    xcb_flush(c);
    if (!first) continue;
    std::string bytes;
    xcb_atom_t type = first->type;
    if (first->type == incr) {
      // The owner now sends chunks, each after we delete the previous one; an empty chunk ends.
      type = XCB_ATOM_NONE;
      for (;;) {
        xcb_generic_event_t* pe = wait_for([&](xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
          return p->window == window && p->atom == property &&
                 p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!pe) return core::Err("the " + describe(options_.selection) + " owner stopped sending in time");
        std::free(pe);
        auto chunk = read_property(c, window, property, /*remove=*/true);
        xcb_flush(c);
        if (!chunk) continue;
        // The type comes from the first chunk, because the INCR marker's own type is INCR rather
        // than the text's.
        if (type == XCB_ATOM_NONE) type = chunk->type;
        if (chunk->bytes.empty()) break;
        bytes += chunk->bytes;
      }
    } else {
      bytes = std::move(first->bytes);
    }
    // STRING is Latin-1 by definition. Any other type is kept as UTF-8 only when its bytes are
    // valid UTF-8, and is otherwise read as Latin-1; for example, a lone byte 0xE9 is invalid
    // UTF-8 and becomes "é".
    if (type == XCB_ATOM_STRING) return std::optional<std::string>(latin1_to_utf8(bytes));
    if (!core::text::is_valid_utf8(bytes)) return std::optional<std::string>(latin1_to_utf8(bytes));
    return std::optional<std::string>(std::move(bytes));
  }
  return std::optional<std::string>();
}

}  // namespace tavlo::platform::x11
