/*
 * Tests Dispatcher. invoke looks a command up and checks its arguments. It then runs the
 * registered handler on the SerialExecutor for sync commands or on the TaskPool for async ones,
 * and passes the Reply to a callback. invoke returns false for an unknown name and never calls
 * back. In the cases shown, a known name is always answered: with an error for bad arguments, a
 * missing handler, a thrown exception, or an executor that stopped before running the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "app/bridge/dispatcher.h"

namespace tavlo::app::bridge {
namespace {

// A dispatcher with its main executor running on a thread of the test.
struct Harness {
  // Members are built in declaration order. The executor and pool exist before the dispatcher that
  // refers to them, and the loop thread starts last. The destructor stops main and joins the loop
  // before any member is destroyed.
  SerialExecutor main;
  TaskPool pool{2};
  Dispatcher dispatcher{main, pool};
  std::thread loop{[this] { main.run(); }};
  ~Harness() {
    main.stop();
    loop.join();
  }

  // Blocks on the future until the reply callback runs. The promise lives on this frame, which
  // holds only because f.get waits for it before returning.
  Reply call(std::string_view name, const char* body, std::string window = "main") {
    std::promise<Reply> p;
    auto f = p.get_future();
    auto args = core::json::parse(body);
    EXPECT_TRUE(args) << body;
    const bool known = dispatcher.invoke(name, *args, std::move(window), [&p](Reply r) { p.set_value(std::move(r)); });
    EXPECT_TRUE(known) << name;
    return f.get();
  }
};

TEST(Dispatcher, UnknownNameIsNotHandled) {
  Harness h;
  bool answered = false;
  // Names are matched exactly, so a capitalised name is unknown: invoke returns false and never
  // calls back.
  EXPECT_FALSE(h.dispatcher.invoke("Get_tasks", Json::object(), "main", [&](Reply) { answered = true; }));
  EXPECT_FALSE(answered);
}

// With no handler registered, a well-formed call is answered as not available. Arguments are
// checked first, so a bad id is reported as a bad argument instead.
TEST(Dispatcher, UnbuiltCommandIsRejectedAsUnavailableAfterItsArguments) {
  Harness h;
  auto r = h.call("get_tasks", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<std::string>().find("not available"), std::string::npos);
  EXPECT_NE(r.error().get<std::string>().find("hub content"), std::string::npos);
  // A bad argument is still reported as such.
  auto bad = h.call("set_task_done", R"({"id": "x", "done": true})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().get<std::string>().find("`id`"), std::string::npos);
}

// The handler calls get without any checks. This works because invalid bodies, such as a missing
// done or a negative id, are answered with an error before it runs. runs stays 0 until the valid
// call.
TEST(Dispatcher, BadArgumentsNeverReachTheHandler) {
  Harness h;
  std::atomic<int> runs{0};
  h.dispatcher.register_handler("set_task_done", [&](const Call& c) -> Reply {
    ++runs;
    return Json(c.args.get<bool>("done"));
  });
  EXPECT_FALSE(h.call("set_task_done", R"({"id": 1})"));
  EXPECT_FALSE(h.call("set_task_done", R"({"id": -1, "done": true})"));
  EXPECT_EQ(runs.load(), 0);
  auto ok = h.call("set_task_done", R"({"id": 1, "done": true})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Json(true));
  EXPECT_EQ(runs.load(), 1);
}

TEST(Dispatcher, SyncOnMainExecutorAsyncOnThePool) {
  Harness h;
  std::promise<std::thread::id> main_id;
  // Records the loop thread's id so each handler's thread can be compared against it.
  h.main.post([&] { main_id.set_value(std::this_thread::get_id()); });
  const auto main_thread = main_id.get_future().get();

  std::thread::id sync_ran, async_ran;
  h.dispatcher.register_handler("hub_escape", [&](const Call&) -> Reply {
    sync_ran = std::this_thread::get_id();
    return Json(nullptr);
  });
  h.dispatcher.register_handler("import_bulk_csv", [&](const Call& c) -> Reply {
    async_ran = std::this_thread::get_id();
    return Json{{"window", c.window}};
  });
  ASSERT_TRUE(h.call("hub_escape", "{}"));
  // Call carries the caller's window name through to the handler, which echoes it back.
  auto r = h.call("import_bulk_csv", R"({"id": 3})", "kobu_bar");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["window"], "kobu_bar");
  EXPECT_EQ(sync_ran, main_thread);
  EXPECT_NE(async_ran, main_thread);
}

TEST(Dispatcher, AnAsyncCommandDoesNotHoldUpTheMainExecutor) {
  Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler blocks a pool thread until released. Being async, it leaves the main executor free
  // to answer hub_escape in the meantime.
  h.dispatcher.register_handler("run_cloud_action", [released](const Call&) -> Reply {
    released.wait();
    return Json("done");
  });
  h.dispatcher.register_handler("hub_escape", [](const Call&) -> Reply { return Json(nullptr); });
  std::promise<Reply> slow;
  h.dispatcher.invoke("run_cloud_action", Json{{"prompt", "p"}}, "main", [&](Reply r) { slow.set_value(std::move(r)); });
  EXPECT_TRUE(h.call("hub_escape", "{}"));  // answered while the async call still blocks
  release.set_value();
  EXPECT_EQ(*slow.get_future().get(), Json("done"));
}

TEST(Dispatcher, APanicInAnAsyncHandlerStillAnswersAndTheProcessLives) {
  Harness h;
  // A handler that throws on the pool is answered with an error containing internal error, and
  // later calls are still served.
  h.dispatcher.register_handler("import_bulk_csv", [](const Call&) -> Reply { throw std::runtime_error("boom"); });
  auto r = h.call("import_bulk_csv", R"({"id": 1})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<std::string>().find("internal error"), std::string::npos);
  h.dispatcher.register_handler("hub_escape", [](const Call&) -> Reply { return Json(nullptr); });
  EXPECT_TRUE(h.call("hub_escape", "{}"));
}

// A quit stops the executors with calls still queued on them: each is answered that it was not
// run, so that nothing waits for ever on an answer (a bridge worker, a window's call).
TEST(Dispatcher, CallsDroppedByStoppedExecutorsAreAnsweredThatTheyWereNotRun) {
  SerialExecutor main;  // never run: its jobs only queue up
  TaskPool pool{1};
  Dispatcher dispatcher{main, pool};
  int runs = 0;
  dispatcher.register_handler("hub_escape", [&](const Call&) -> Reply {
    ++runs;
    return Json(nullptr);
  });
  std::promise<void> release, started;
  auto released = release.get_future().share();
  dispatcher.register_handler("import_bulk_csv", [&, released](const Call&) -> Reply {
    started.set_value();
    released.wait();
    ++runs;
    return Json("done");
  });
  // One promise per call. answer_to(i) returns a callback that fulfils answers[i], so each outcome
  // is checked on its own.
  std::vector<std::promise<Reply>> answers(4);
  auto answer_to = [&](std::size_t i) { return [&answers, i](Reply r) { answers[i].set_value(std::move(r)); }; };
  ASSERT_TRUE(dispatcher.invoke("hub_escape", Json::object(), "main", answer_to(0)));
  ASSERT_TRUE(dispatcher.invoke("import_bulk_csv", Json{{"id", 1}}, "main", answer_to(1)));  // runs, and waits
  // Waits until the first import holds the pool's only thread, so the second one is surely still
  // queued when the pool stops.
  started.get_future().wait();
  ASSERT_TRUE(dispatcher.invoke("import_bulk_csv", Json{{"id", 2}}, "main", answer_to(2)));  // queued behind it

  // Stopping main drops the queued hub_escape call at index 0 with a not-run answer.
  main.stop();
  // A call that comes after the stop is dropped at once.
  ASSERT_TRUE(dispatcher.invoke("hub_escape", Json::object(), "kobu_bar", answer_to(3)));
  std::thread releasing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  // The running handler is released after 50 ms and finishes. The import still queued behind it is
  // answered as not run. stop_within must return true within 30 seconds.
  EXPECT_TRUE(pool.stop_within(std::chrono::seconds(30)));
  releasing.join();

  auto text = [](Reply r) { return r ? "ok " + core::json::compact(*r) : "error " + core::json::compact(r.error()); };
  EXPECT_EQ(text(answers[0].get_future().get()), R"(error "command `hub_escape` was not run: Tavlo is quitting")");
  EXPECT_EQ(text(answers[1].get_future().get()), R"(ok "done")");
  EXPECT_EQ(text(answers[2].get_future().get()), R"(error "command `import_bulk_csv` was not run: Tavlo is quitting")");
  EXPECT_EQ(text(answers[3].get_future().get()), R"(error "command `hub_escape` was not run: Tavlo is quitting")");
  // Only the first import ran; the hub_escape handler never did.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavlo::app::bridge
