#include "app/bridge/http_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <future>
#include <stdexcept>

namespace tavlo::app::bridge {

namespace {

constexpr int kThreads = 32;  // event streams hold a thread each; calls may block for minutes

bool is_window(const std::string& w) { return w == "main" || w == "kobu_bar"; }

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(core::json::compact(body), "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view why) {
  send_json(res, status, Json{{"status", "error"}, {"error", std::string(why)}});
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
      server_(std::make_unique<httplib::Server>()) {}

HttpServer::~HttpServer() { stop(); }

core::Status HttpServer::start() {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // Replies are small; without this, Nagle and delayed ACKs add tens of milliseconds per call.
  server_->set_tcp_nodelay(true);
  routes();
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return core::Err("the bridge could not bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return {};
}

void HttpServer::stop() {
  events_.close_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::routes() {
  auto& s = *server_;

  // Host and Origin first, for every request: a page on another origin, or a DNS name that
  // resolves here, must not reach the bridge.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string self = "127.0.0.1:" + std::to_string(port_);
    if (req.get_header_value("Host") != self) {
      refuse(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + self) {
      refuse(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto token_ok = [this](const httplib::Request& req) {
    const std::string given = req.get_header_value("X-Tavlo-Token");
    return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
  };

  s.Post(R"(/invoke/([^/]+))", [this, token_ok](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req)) return refuse(res, 403, "missing or wrong token");
    const std::string window = req.get_header_value("X-Tavlo-Window");
    if (!is_window(window)) return refuse(res, 400, "unknown window");
    const std::string name = req.matches[1];

    Json args = Json::object();
    bool readable = true;
    if (!req.body.empty()) {
      auto parsed = core::json::parse(req.body);
      if (parsed) args = std::move(*parsed);
      else readable = false;
    }
    if (!readable) args = Json(req.body);  // not an object: the argument check rejects it

    std::promise<Reply> done;
    auto answered = done.get_future();
    const bool known = dispatcher_.invoke(name, std::move(args), window,
                                          [&done](Reply r) { done.set_value(std::move(r)); });
    if (!known) return refuse(res, 404, "command " + name + " not found");
    Reply reply = answered.get();
    if (reply) send_json(res, 200, Json{{"status", "ok"}, {"value", *reply}});
    else send_json(res, 200, Json{{"status", "error"}, {"error", reply.error()}});
  });

  s.Get("/events", [this, token_ok](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req)) return refuse(res, 403, "missing or wrong token");
    const std::string window = req.get_param_value("window");
    if (!is_window(window)) return refuse(res, 400, "unknown window");
    auto sub = events_.subscribe(window);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, heartbeat = heartbeat_ms_, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            // Tells the client the stream is live before any event arrives.
            first = false;
            static constexpr char hello[] = ": connected\n\n";
            return sink.write(hello, sizeof hello - 1);
          }
          auto msg = sub->next(heartbeat);
          if (!msg) {
            static constexpr char ping[] = ": heartbeat\n\n";
            return sink.is_writable() && sink.write(ping, sizeof ping - 1);
          }
          return sink.write(msg->data(), msg->size());
        },
        [this, sub, window](bool) { events_.unsubscribe(window, sub); });
  });

  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto served = assets_.serve(req.path);
    if (!served) return refuse(res, 404, "not found");
    res.set_content(std::move(served->body), served->content_type);
  });
}

}  // namespace tavlo::app::bridge
