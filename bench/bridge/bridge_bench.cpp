// Round trips of a trivial synchronous command over the loopback bridge: throughput and
// latency percentiles with 1 and 8 concurrent clients (each with its own keep-alive
// connection), the way the two windows and their pages call the core.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/bridge/http_server.h"

using namespace tavlo::app::bridge;
using Clock = std::chrono::steady_clock;

int main() {
  SerialExecutor main_executor;
  TaskPool pool;
  Dispatcher dispatcher(main_executor, pool);
  EventHub events;
  AssetTable assets(std::vector<Asset>{});
  HttpServer server(dispatcher, events, assets, make_token());
  // The handler does nothing and returns JSON null, so each round trip measures the bridge alone.
  dispatcher.register_handler("hub_escape", [](const Call&) -> Reply { return Json(nullptr); });
  if (!server.start()) return 1;
  // The main executor runs on its own thread until stop is called at the end.
  std::thread loop([&] { main_executor.run(); });

  // Every request carries the server's token and a window name.
  const httplib::Headers headers{{"X-Tavlo-Token", server.token()}, {"X-Tavlo-Window", "main"}};
  for (int clients : {1, 8}) {
    constexpr int kCalls = 4000;
    // 4000 calls split evenly: 4000 for one client, 500 for each of eight.
    const int per_client = kCalls / clients;
    // Each client thread writes only its own vector, so collecting latencies needs no lock.
    std::vector<std::vector<double>> lat(clients);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", server.port());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        for (int i = 0; i < per_client; ++i) {
          const auto t0 = Clock::now();
          auto r = client.Post("/invoke/hub_escape", headers, "{}", "application/json");
          // A failed call is only reported; its time still counts.
          if (!r || r->status != 200) std::fprintf(stderr, "call failed\n");
          lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    for (auto& t : threads) t.join();
    // Throughput covers every thread's whole run, connection setup included.
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // Percentile by truncated index p * (n - 1): with 4000 calls p99 is element 3959.
    auto pct = [&](double p) { return all[static_cast<std::size_t>(p * (all.size() - 1))]; };
    std::printf("bridge round trip, %d client(s): %.0f calls/s, p50 %.0f us, p99 %.0f us (%zu calls)\n", clients,
                all.size() / secs, pct(0.50), pct(0.99), all.size());
  }
  // The server stops before the executor, and the loop thread is joined last.
  server.stop();
  main_executor.stop();
  loop.join();
  return 0;
}
