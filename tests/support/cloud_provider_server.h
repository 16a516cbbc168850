// A stand-in for the three cloud providers: one HTTPS server on loopback with a certificate made
// at test time, serving "/v1/chat/completions", "/v1/messages" and "/v1beta/models/…". It notes
// every request as it arrived (raw target, headers, body) and answers from a script: a status
// and a body, a reply that never comes until the server goes, one held back until the test lets
// it go, a body cut off mid-way, a body sent gzip-encoded as given, or a redirect. The code under test is pointed at it through TAVLO_TEST_CLOUD_URL and
// TAVLO_TEST_CLOUD_CA (test builds only): env() gives the two entries for a child process,
// point_here() sets them in this one.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/serving_thread.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"

namespace tavlo::test {

class CloudProviderServer {
 public:
  struct Reply {
    enum class Mode { Whole, Hang, Held, DropMidBody, Redirect, Gzip };
    int status = 200;
    std::string body;
    Mode mode = Mode::Whole;

    static Reply json(int status, std::string body) { return {status, std::move(body), Mode::Whole}; }
    static Reply hang() { return {200, "", Mode::Hang}; }
    // Answered in full once let_held_go() is called (or the server goes).
    static Reply held(int status, std::string body) { return {status, std::move(body), Mode::Held}; }
    static Reply drop_mid_body(int status, std::string body) { return {status, std::move(body), Mode::DropMidBody}; }
    // To "/elsewhere" on this same server.
    static Reply redirect() { return {302, "", Mode::Redirect}; }
    // `gzip` goes out as it is, with "Content-Encoding: gzip": the client inflates it.
    static Reply gzipped(int status, std::string gzip) { return {status, std::move(gzip), Mode::Gzip}; }
  };

  struct Request {
    std::string target;  // as sent, before any decoding
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  // Requests the server answers, or holds, at the same time.
  static constexpr std::size_t kHandlerThreads = 128;

  CloudProviderServer() {
    if (auto error = make_loopback_certificate(dir_.path()); !error.empty()) throw std::runtime_error(error);
    server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "cert.pem").c_str(), (dir_.path() / "key.pem").c_str());
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_->Post("/v1/chat/completions", handler);
    server_->Post("/v1/messages", handler);
    server_->Post(R"(/v1beta/models/.*)", handler);
    server_->Post("/elsewhere", handler);
    server_->Get("/elsewhere", handler);
    // Each request held back keeps a thread of the server: enough for a burst of held calls
    // larger than any pool of the code under test.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the provider stand-in could not bind");
    serving_.emplace(*server_);
  }
  ~CloudProviderServer() { stop(); }

  // Lets held replies go, ends the server and joins its threads; requests() still answers.
  void stop() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    serving_.reset();
  }
  CloudProviderServer(const CloudProviderServer&) = delete;
  CloudProviderServer& operator=(const CloudProviderServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }
  std::vector<std::string> env() const { return {"TAVLO_TEST_CLOUD_URL=" + url(), "TAVLO_TEST_CLOUD_CA=" + ca_file()}; }
  void point_here() const {
    ::setenv("TAVLO_TEST_CLOUD_URL", url().c_str(), 1);
    ::setenv("TAVLO_TEST_CLOUD_CA", ca_file().c_str(), 1);
  }

  // The answer to every request from now on (an empty 200 until set).
  void reply_with(Reply reply) {
    std::lock_guard lock(mu_);
    queued_.clear();
    default_ = std::move(reply);
  }
  // The answers to the next requests, one each, before the default.
  void queue(Reply reply) {
    std::lock_guard lock(mu_);
    queued_.push_back(std::move(reply));
  }

  // Lets every held reply, present and future, be answered.
  void let_held_go() {
    {
      std::lock_guard lock(mu_);
      held_go_ = true;
    }
    cv_.notify_all();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void forget_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Request r{req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[lower] = value;
    }
    Reply reply;
    {
      std::unique_lock lock(mu_);
      requests_.push_back(std::move(r));
      if (!queued_.empty()) {
        reply = std::move(queued_.front());
        queued_.pop_front();
      } else {
        reply = default_;
      }
      if (reply.mode == Reply::Mode::Hang) {
        cv_.wait(lock, [&] { return released_; });
        return;
      }
      if (reply.mode == Reply::Mode::Held) {
        cv_.wait(lock, [&] { return released_ || held_go_; });
        if (!held_go_) return;
      }
    }
    res.status = reply.status;
    switch (reply.mode) {
      case Reply::Mode::Redirect: res.set_redirect(url() + "/elsewhere"); break;
      case Reply::Mode::DropMidBody: {
        // Promises the whole body, sends half of it and drops the connection.
        auto body = std::make_shared<std::string>(reply.body);
        res.set_content_provider(body->size(), "application/json",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= body->size() / 2) return false;
                                   sink.write(body->data(), body->size() / 2);
                                   return true;
                                 });
        break;
      }
      case Reply::Mode::Gzip: {
        // Through a provider of known length, which the library sends as it is, never
        // compressed again.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        res.set_header("Content-Encoding", "gzip");
        res.set_content_provider(body->size(), "application/json",
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(body->data() + offset, length);
                                 });
        break;
      }
      default: res.set_content(reply.body, "application/json");
    }
  }

  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool held_go_ = false;
  Reply default_;
  std::deque<Reply> queued_;
  std::vector<Request> requests_;
  // Last, so that serving stops before anything its handlers touch goes; the destructor has
  // released every hanging reply by then.
  std::optional<ServingThread> serving_;
};

}  // namespace tavlo::test
