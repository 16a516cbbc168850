// The real bridge transport on loopback, with a running main executor, a small asset table
// and one trivial command, for tests that talk to it over HTTP.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "app/bridge/http_server.h"
#include "app/bridge/limits.h"
#include "core/json/json.h"

namespace tavlo::test {

struct LoopbackBridge {
  app::bridge::SerialExecutor main;
  app::bridge::TaskPool pool{app::bridge::limits::kTaskThreads, app::bridge::limits::kMaxTaskThreads};
  app::bridge::Dispatcher dispatcher{main, pool};
  app::bridge::EventHub events;
  app::bridge::AssetTable assets{std::vector<app::bridge::Asset>{
      {"/index.html", app::bridge::brotli_compress("<hub>")},
      {"/overlay.html", app::bridge::brotli_compress("<overlay>")}}};
  app::bridge::HttpServer server{dispatcher, events, assets, app::bridge::make_token()};
  std::thread loop{[this] { main.run(); }};

  LoopbackBridge() {
    server.set_heartbeat_ms(100);
    dispatcher.register_handler("hub_escape", [](const app::bridge::Call&) -> app::bridge::Reply {
      return app::bridge::Json(nullptr);
    });
    if (!server.start()) throw std::runtime_error("the loopback bridge did not start");
  }
  ~LoopbackBridge() { stop(); }
  // Ends every thread of the bridge: the transport's, the main loop and the task pool, whose
  // handlers reach the runtime. A test calls it before its runtime goes.
  void stop() {
    server.stop();
    main.stop();
    if (loop.joinable()) loop.join();
    pool.stop();
  }
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  httplib::Headers headers(std::string window = "main") const {
    return {{"X-Tavlo-Token", server.token()}, {"X-Tavlo-Window", window}};
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(10, 0);
    return c;
  }
  std::string self() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // One command over HTTP from `window`, as a front end sees it: "ok <compact value>" or
  // "error <compact payload>" ("no answer" / "unreadable ..." when the exchange itself fails).
  std::string invoke(const std::string& name, const core::json::Json& args = core::json::Json::object(),
                     const std::string& window = "main", int read_timeout_s = 10) const {
    auto c = client();
    c.set_read_timeout(read_timeout_s, 0);
    auto res = c.Post(("/invoke/" + name).c_str(), headers(window), core::json::compact(args), "application/json");
    if (!res) return "no answer";
    auto body = core::json::parse(res->body);
    if (!body) return "unreadable " + res->body;
    const bool ok = (*body)["status"] == "ok";
    return std::string(ok ? "ok " : "error ") + core::json::compact(ok ? (*body)["value"] : (*body)["error"]);
  }
};

}  // namespace tavlo::test
