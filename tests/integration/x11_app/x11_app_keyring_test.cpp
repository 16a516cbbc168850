// The real `tavlo` on a private X server with what a desktop session gives it: a session bus
// with a real keyring on it (tests/support/private_keyring.h) and the local cleanup model in
// place. The data key is made and kept in the keyring, the dictation is cleaned by the real
// worker on a scripted model, the history is sealed on disk, and the tray's Quit — clicked the
// way a panel clicks it, through the menu the tray exports on the bus — ends the process with
// status 0.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/storage/encrypted_file.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/integration/x11_app/desktop_run.h"
#include "tests/support/private_keyring.h"
#include "tools/llm_models/llm_models.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

constexpr const char* kSpoken = "the quarterly numbers look better than last spring";
constexpr const char* kCleaned = "The quarterly numbers look better than last spring.";
constexpr const char* kTrayMenuPath = "/org/ayatana/NotificationItem/tavlo/Menu";
constexpr const char* kCleanupModel = "qwen3-0.6b-instruct-q4_k_m.gguf";

// The session bus, as a panel hosting tray icons uses it.
class SessionBus {
 public:
  SessionBus() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~SessionBus() {
    if (bus_) g_object_unref(bus_);
  }
  bool ok() const { return bus_ != nullptr; }

  // The reply of a method call, or null (the caller unrefs it).
  GVariant* call(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
                 GVariant* args, const GVariantType* reply_type) {
    return g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args,
                                       reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // The unique names of the connections that process `pid` holds.
  std::vector<std::string> names_of(pid_t pid) {
    std::vector<std::string> out;
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, G_VARIANT_TYPE("(as)"));
    if (!names) return out;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"));
      if (!owner) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner, "(u)", &owner_pid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(owner_pid) == pid) out.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return out;
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

// The id of the first menu item whose label satisfies `match`, in a dbusmenu layout node
// (ia{sv}av).
std::optional<gint32> find_item(GVariant* node, const std::function<bool(const std::string&)>& match) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  std::optional<gint32> found;
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label) && match(label)) found = id;
  for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_item(child, match);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

TEST(TavloOnX11WithKeyring, KeepsItsKeyInTheKeyringCleansLocallyAndQuitsFromTheTray) {
  DesktopRun run({.spoken = kSpoken, .session_bus = true, .artefact_prefix = "keyring-"});
  ASSERT_EQ(tools::llm_models::write_scripted_qwen3(run.models_dir() / kCleanupModel, kCleaned), "");
  ASSERT_NO_FATAL_FAILURE(run.start());

  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));
  run.screenshot("1-overlay-and-hub");

  // The key was made on this first start and is in the keyring; no store has an issue.
  const auto issues = run.bridge().invoke("get_storage_issues");
  ASSERT_TRUE(issues && (*issues)["status"] == "ok");
  EXPECT_EQ((*issues)["value"], Json::array()) << issues->dump();
  platform::SecretServiceKeyStore keyring;
  const auto stored = keyring.read_secret(core::storage::kKeyService, core::storage::kKeyAccount);
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_TRUE(stored->has_value()) << "no data key in the keyring";
  EXPECT_EQ((*stored)->size(), 44u);

  // The default settings clean locally: the words land as the worker wrote them.
  auto settings = run.bridge().invoke("get_settings");
  ASSERT_TRUE(settings && (*settings)["status"] == "ok");
  ASSERT_EQ((*settings)["value"]["cleanup_mode"], "local") << settings->dump();

  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  const size_t window_from = run.window().line_count();
  ASSERT_NO_FATAL_FAILURE(run.dictate(1500ms));
  ASSERT_TRUE(run.window().wait_prefix("pasted ", 120s, window_from)) << "nothing was pasted";
  EXPECT_TRUE(eventually([&] { return run.window().field() == std::string(kCleaned); }))
      << "the field holds \"" << run.window().field().value_or("(unreadable)") << "\"";

  // Counted, and on disk only sealed.
  const auto stats = run.stats_after(1);
  ASSERT_TRUE(stats) << "the dictation was not counted";
  const auto record = run.last_history_record();
  ASSERT_TRUE(record) << "the history has no record";
  EXPECT_EQ((*record)["text"], kCleaned) << record->dump();
  EXPECT_EQ((*record)["app"], "TavloTestWindow") << record->dump();
  const auto sealed = core::storage::file_has_encrypted_magic(run.data_dir() / "stats.json");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(*sealed) << "the history is not sealed";
  run.screenshot("2-after-dictation");

  // Quit from the tray menu, as the panel sends a click.
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  std::optional<std::string> owner;
  std::optional<gint32> quit;
  for (const auto& name : bus.names_of(run.app().pid())) {
    GVariant* layout = bus.call(name, kTrayMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!layout) continue;
    GVariant* root = g_variant_get_child_value(layout, 1);
    quit = find_item(root, [](const std::string& label) { return label.find("Quit") != std::string::npos; });
    g_variant_unref(root);
    g_variant_unref(layout);
    if (quit) {
      owner = name;
      break;
    }
  }
  ASSERT_TRUE(owner && quit) << "the tray exports no menu with a Quit item";
  GVariant* clicked = bus.call(*owner, kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", *quit, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (clicked) g_variant_unref(clicked);
  const auto status = run.app().wait(30s);
  ASSERT_TRUE(status) << "the tray's Quit did not end tavlo";
  EXPECT_EQ(ChildProcess::exit_code(*status), 0);
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
