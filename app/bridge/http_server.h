// The bridge's transport: one HTTP server on 127.0.0.1 at an ephemeral port.
//   GET  /<asset>                      the embedded front end (no token needed)
//   POST /invoke/<command>             a command call; body = the argument object
//   GET  /events?window=<label>        server-sent events for one window
// Command calls and event streams need the per-launch token (X-Tavlo-Token), compared in
// constant time; a call names its window in X-Tavlo-Window ("main" or "kobu_bar"). Every
// request with a Host other than 127.0.0.1:<port> or a foreign Origin is refused, and so is
// one with more than one of either; there is no CORS and no other endpoint.
//
// Any local process can connect, so all of this is decided from the request head, before a
// byte of the body is read; bodies are capped (limits.h), and a refused body is never read.
#pragma once

#include <chrono>

#include <memory>
#include <string>

#include "app/bridge/asset_table.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/event_hub.h"
#include "app/bridge/limits.h"
#include "core/result.h"

namespace httplib {
struct Request;
}

namespace tavlo::app::bridge {

class EventStreams;
class Transport;

// 32 random bytes as 64 lower-case hex digits.
std::string make_token();

class HttpServer {
 public:
  HttpServer(Dispatcher& dispatcher, EventHub& events, const AssetTable& assets, std::string token);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port (or on `preferred` when it is free within `wait`)
  // and serves on threads of its own.
  core::Status start(int preferred = 0, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Takes no more requests; the calls under way are still answered (see Transport).
  void stop_accepting();
  // Ends the event streams and the transport, which waits at most `answers_wait` for the
  // answers still on their way.
  void stop(std::chrono::milliseconds answers_wait = limits::kStopWait);

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // How often an idle event stream gets a comment line, so dead peers are noticed.
  void set_heartbeat_ms(int ms) { heartbeat_ms_ = ms; }

 private:
  void routes();
  bool token_ok(const httplib::Request& req) const;

  Dispatcher& dispatcher_;
  EventHub& events_;
  const AssetTable& assets_;
  std::string token_;
  std::unique_ptr<EventStreams> streams_;
  std::unique_ptr<Transport> server_;
  int port_ = 0;
  int heartbeat_ms_ = 15000;
};

}  // namespace tavlo::app::bridge
