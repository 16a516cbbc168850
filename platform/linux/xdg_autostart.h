// Launch at login on a Linux desktop: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (~/.config when XDG_CONFIG_HOME is unset or
// not absolute), whose Exec runs our executable without arguments.
//
// Launch at login counts as on when that file exists, is ours (its Exec runs the current
// executable: an entry left behind by a build that moved would start nothing of ours), and is
// not switched off the ways desktops do it (Hidden=true, or GNOME's
// X-GNOME-Autostart-enabled=false). Turning it on rewrites the file atomically; turning it off
// removes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace tavlo::platform {

class XdgAutostart final : public Autostart {
 public:
  struct Options {
    // The file's name without ".desktop".
    std::string identifier = "com.tavlo.tavlo";
    // The program the entry runs; the running executable when unset.
    std::optional<std::filesystem::path> executable;
  };

  XdgAutostart();
  explicit XdgAutostart(Options options);

  core::Result<bool, std::string> is_enabled() override;
  core::Status set_enabled(bool enabled) override;

  // Where the entry lives, from the environment at the time of the call.
  core::Result<std::filesystem::path> entry_path() const;

 private:
  core::Result<std::filesystem::path> executable() const;

  Options options_;
};

// The Exec value that runs `program` without arguments, quoted and escaped as a desktop
// entry's value needs it.
std::string desktop_exec_value(const std::string& program);
// The program an Exec value runs (its first field, unquoted and unescaped); nothing when the
// value is malformed.
std::optional<std::string> desktop_exec_program(const std::string& value);

}  // namespace tavlo::platform
