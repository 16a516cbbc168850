// A stand-in for the maker's web service: an HTTPS server on loopback with a certificate made
// at test time, which notes every request and answers with the status the test chooses. The
// application under test is pointed at it through TAVLO_TEST_SERVICE_URL and
// TAVLO_TEST_SERVICE_CA (test builds only): env() gives the two entries for a child process,
// point_here() sets them in this one.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/serving_thread.h"
#include "tests/support/test_tls.h"

namespace tavlo::test {

class ReportService {
 public:
  struct Request {
    std::string path;
    std::string content_type;
    std::string body;
  };

  ReportService() {
    if (auto error = make_loopback_certificate(dir_.path()); !error.empty()) throw std::runtime_error(error);
    server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "cert.pem").c_str(),
                                                   (dir_.path() / "key.pem").c_str());
    for (const char* path : {"/crash-report", "/usage-insights"}) {
      server_->Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        Request r{req.path, req.get_header_value("Content-Type"), req.body};
        std::function<int(const Request&)> answer;
        {
          std::lock_guard lock(mu_);
          answer = answer_;
        }
        res.status = answer ? answer(r) : 200;
        {
          std::lock_guard lock(mu_);
          requests_.push_back(std::move(r));
        }
        cv_.notify_all();
      });
    }
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the report service could not bind");
    serving_.emplace(*server_);
  }
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }
  std::vector<std::string> env() const {
    return {"TAVLO_TEST_SERVICE_URL=" + url(), "TAVLO_TEST_SERVICE_CA=" + ca_file()};
  }
  void point_here() const {
    ::setenv("TAVLO_TEST_SERVICE_URL", url().c_str(), 1);
    ::setenv("TAVLO_TEST_SERVICE_CA", ca_file().c_str(), 1);
  }

  // The status for each request from now on (200 until set).
  void answer_with(std::function<int(const Request&)> answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  void answer_with(int status) {
    answer_with([status](const Request&) { return status; });
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until `count` requests have been answered; false after `timeout`.
  bool wait_for(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::function<int(const Request&)> answer_;
  std::vector<Request> requests_;
  // Last, so that serving stops before anything its handlers touch goes.
  std::optional<ServingThread> serving_;
};

}  // namespace tavlo::test
