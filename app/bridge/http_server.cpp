#include "app/bridge/http_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>

#include "app/bridge/event_streams.h"
#include "app/bridge/limits.h"
#include "app/bridge/transport.h"
#include "core/text/unicode.h"

namespace tavlo::app::bridge {

namespace {

bool is_window(const std::string& w) { return w == "main" || w == "kobu_bar"; }

// Whether an Accept-Encoding value names Brotli without refusing it ("br;q=0").
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view item = core::text::trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = item.find(';');
    if (core::text::trim(item.substr(0, semi)) != "br") continue;
    if (semi == std::string_view::npos) return true;
    const std::string_view params = core::text::trim(item.substr(semi + 1));
    // q=0, q=0.0, q=0.000: refused; any other weight accepts.
    if (params.starts_with("q=0") && params.find_first_not_of("0.", 2) == std::string_view::npos) return false;
    return true;
  }
  return false;
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(core::json::compact(body), "application/json");
}

// A command's answer as the bridge sends it.
Json envelope(const Reply& reply) {
  if (reply) return Json{{"status", "ok"}, {"value", *reply}};
  return Json{{"status", "error"}, {"error", reply.error()}};
}

void refuse(httplib::Response& res, int status, std::string_view why) {
  send_json(res, status, Json{{"status", "error"}, {"error", std::string(why)}});
}

// A refusal before the body was read: the connection answers nothing more, since what
// follows on it is that body, not another request.
void refuse_unread(httplib::Response& res, int status, std::string_view why) {
  if (why.empty()) res.status = status;
  else refuse(res, status, why);
  res.set_header("Connection", "close");
  if (auto* outcome = current_outcome()) outcome->refused_unread = true;
}

struct Refusal {
  int status;
  std::string_view why;  // empty: no body, as the library answers a request no route takes
};

const std::regex& invoke_route() {
  static const std::regex route(R"(/invoke/([^/]+))");
  return route;
}

// The methods for which the library reads a body, announced or not.
bool reads_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// One Content-Length made of digits only, or none. The library reads anything else as a
// number of its own making, and what it leaves unread would be taken for the next request.
bool plain_length(const httplib::Request& req, std::uint64_t& length) {
  length = 0;
  const std::size_t count = req.get_header_value_count("Content-Length");
  if (count == 0) return true;
  const std::string v = req.get_header_value("Content-Length");
  if (count > 1 || v.empty() || v.size() > 18 ||
      !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  length = std::stoull(v);
  return true;
}

}  // namespace

std::string make_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source for the bridge token");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

HttpServer::HttpServer(Dispatcher& dispatcher, EventHub& events, const AssetTable& assets, std::string token)
    : dispatcher_(dispatcher), events_(events), assets_(assets), token_(std::move(token)),
      streams_(std::make_unique<EventStreams>(events)), server_(std::make_unique<Transport>()) {}

HttpServer::~HttpServer() { stop(); }

core::Status HttpServer::start(int preferred, std::chrono::milliseconds wait) {
  routes();
  port_ = server_->bind_loopback(preferred, wait);
  if (port_ <= 0) return core::Err("the bridge could not bind a port on 127.0.0.1");
  if (auto started = streams_->start(heartbeat_ms_); !started) return started;
  return server_->start();
}

void HttpServer::stop_accepting() {
  if (server_) server_->stop_accepting();
}

void HttpServer::stop(std::chrono::milliseconds answers_wait) {
  events_.close_all();
  if (server_) server_->stop(answers_wait);
  if (streams_) streams_->stop();
}

bool HttpServer::token_ok(const httplib::Request& req) const {
  const std::string given = req.get_header_value("X-Tavlo-Token");
  return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

void HttpServer::routes() {
  auto& s = *server_;

  // Everything that can refuse a request is decided from its head, before the library reads
  // a byte of the body. Host and Origin first, for every request: a page on another origin,
  // or a DNS name that resolves here, must not reach the bridge; a second Host or Origin
  // header must not be able to hide behind a first one that passes.
  auto screen = [this](const httplib::Request& req) -> std::optional<Refusal> {
    const std::string self = "127.0.0.1:" + std::to_string(port_);
    if (req.get_header_value_count("Host") > 1) return Refusal{400, "more than one Host header"};
    if (req.get_header_value_count("Origin") > 1) return Refusal{400, "more than one Origin header"};
    if (req.get_header_value("Host") != self) return Refusal{403, "forbidden host"};
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + self)
      return Refusal{403, "forbidden origin"};
    std::uint64_t length = 0;
    if (!plain_length(req, length)) return Refusal{400, "malformed Content-Length"};

    if (req.method == "POST" && std::regex_match(req.path, invoke_route())) {
      if (!token_ok(req)) return Refusal{403, "missing or wrong token"};
      if (!is_window(req.get_header_value("X-Tavlo-Window"))) return Refusal{400, "unknown window"};
      if (length > limits::kMaxBodyBytes) return Refusal{413, "request body too large"};
      return std::nullopt;
    }
    // No route takes a body anywhere else; the library would still read one before finding
    // that out.
    if (reads_body(req.method)) return Refusal{404, ""};
    if (length > 0 || req.has_header("Transfer-Encoding")) return Refusal{400, "unexpected request body"};
    if (req.path == "/events" && !token_ok(req)) return Refusal{403, "missing or wrong token"};
    return std::nullopt;
  };

  s.set_pre_routing_handler([screen](const httplib::Request& req, httplib::Response& res) {
    // Command answers go over loopback only, where compressing them gains nothing, and the
    // library compresses a body at Brotli's slowest setting: seconds for a document's bytes.
    // (The assets below are sent through a provider, which it never compresses.) The request is
    // the library's own, not a constant, so its header may go.
    if (req.path.rfind("/invoke/", 0) == 0) const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (auto refusal = screen(req)) {
      refuse_unread(res, refusal->status, refusal->why);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" before sending its body is refused instead.
  s.set_expect_100_continue_handler([screen](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = screen(req)) {
      refuse_unread(res, refusal->status, refusal->why);
      return refusal->status;
    }
    return 100;
  });

  s.Post(R"(/invoke/([^/]+))", [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& read_body) {
    const std::string window = req.get_header_value("X-Tavlo-Window");
    const std::string name = req.matches[1];

    std::string body;
    std::size_t received = 0;
    bool too_large = false;
    auto within_cap = [&](std::size_t n) {
      if (n > limits::kMaxBodyBytes - received) {
        too_large = true;
        return false;
      }
      received += n;
      return true;
    };
    // A multipart body is counted but not kept: calls read their arguments from a JSON body
    // only, and a multipart one leaves it empty.
    const bool whole =
        req.is_multipart_form_data()
            ? read_body([](const httplib::MultipartFormData&) { return true; },
                        [&](const char*, size_t n) { return within_cap(n); })
            : read_body([&](const char* data, size_t n) {
                if (!within_cap(n)) return false;
                body.append(data, n);
                return true;
              });
    if (!whole) {
      // The library has left the connection somewhere inside the body.
      refuse_unread(res, too_large ? 413 : 400, too_large ? "request body too large" : "");
      return;
    }

    Json args = Json::object();
    if (!body.empty()) {
      auto parsed = core::json::parse_reporting(body, limits::kMaxArgumentDepth);
      if (!parsed) {
        // Refused before any handler runs, with the reason the parser gave.
        const CommandSpec* cmd = find_command(name);
        if (!cmd) return refuse(res, 404, "command " + name + " not found");
        return send_json(res, 200, Json{{"status", "error"}, {"error", unreadable_arguments(*cmd, parsed.error())}});
      }
      args = std::move(*parsed);
    }

    const CommandSpec* cmd = find_command(name);
    if (!cmd) return refuse(res, 404, "command " + name + " not found");
    RequestOutcome* outcome = current_outcome();
    // An asynchronous command may wait for long (a dialog, a provider): its answer's head goes
    // out now and its body once the command has answered, with no worker held meanwhile. One
    // that finds no place for its answer is refused at once: waiting on a worker would take it
    // from the synchronous calls, and a call run later might run for a client that gave up.
    // One read while the application quits is not started, and is told so in the words of a
    // call whose job the quit dropped.
    if (cmd->kind == Kind::Async) {
      const LaterPlace place = outcome ? outcome->reserve_later() : LaterPlace::AllTaken;
      if (place == LaterPlace::Stopping) return refuse(res, 503, not_run_at_quit(cmd->name));
      if (place != LaterPlace::Taken)
        return refuse(res, 503, "Tavlo is busy: too many calls are waiting for an answer. Try again in a moment.");
      auto call = std::make_shared<Json>(std::move(args));
      // Chunked bodies are HTTP/1.1's; an older client reads the body up to the connection's end.
      const bool chunked = req.version == "HTTP/1.1";
      outcome->chunked = chunked;
      res.status = 200;
      auto provider = [this, outcome, name, call, window](size_t, httplib::DataSink&) {
        outcome->answer_later = [this, name, call, window](LaterAnswer later) {
          dispatcher_.invoke(name, std::move(*call), window, [later = std::move(later)](Reply reply) {
            later.send(core::json::compact(envelope(reply)));
          });
        };
        // Nothing more of the body now: the transport takes the connection from here.
        return false;
      };
      if (chunked) {
        res.set_chunked_content_provider("application/json", provider);
      } else {
        res.set_header("Connection", "close");
        res.set_content_provider("application/json", provider);
      }
      return;
    }

    std::promise<Reply> done;
    auto answered = done.get_future();
    dispatcher_.invoke(name, std::move(args), window, [&done](Reply r) { done.set_value(std::move(r)); });
    send_json(res, 200, envelope(answered.get()));
  });

  s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string window = req.get_param_value("window");
    if (!is_window(window)) return refuse(res, 400, "unknown window");
    if (streams_->full()) return refuse(res, 503, "too many event streams");
    RequestOutcome* outcome = current_outcome();
    auto sub = events_.subscribe(window);
    auto handed_over = std::make_shared<bool>(false);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, window, outcome, handed_over, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            // Tells the client the stream is live before any event arrives.
            first = false;
            static constexpr char hello[] = ": connected\n\n";
            return sink.write(hello, sizeof hello - 1);
          }
          // The head and the first comment are out. The rest is written by the event streams'
          // own thread: the library would hold this worker for as long as the stream is open.
          if (outcome) {
            *handed_over = true;
            outcome->take_over = [this, sub, window](int fd) { streams_->adopt(fd, window, sub); };
          }
          return false;
        },
        [this, sub, window, handed_over](bool) {
          if (!*handed_over) events_.unsubscribe(window, sub);
        });
  });

  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // The asset rule decodes the path itself; the library's decoded path would be decoded a
    // second time, so it gets the path as sent.
    auto served = assets_.serve(std::string_view(req.target).substr(0, req.target.find('?')),
                                accepts_brotli(req.get_header_value("Accept-Encoding")));
    if (!served) return refuse(res, 404, "not found");
    res.set_header("Vary", "Accept-Encoding");
    // The stored bytes are Brotli already: a client that reads it gets them as they are. Given
    // as a body, the library would compress every file once more, at its slowest setting, on
    // every request (seconds for the PDF.js worker); through a provider of known length it
    // sends what it is given.
    if (served->brotli) res.set_header("Content-Encoding", "br");
    auto body = std::make_shared<const std::string>(std::move(served->body));
    res.set_content_provider(body->size(), served->content_type,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  });
}

}  // namespace tavlo::app::bridge
