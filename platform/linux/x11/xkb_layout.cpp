#include "platform/linux/x11/xkb_layout.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/mac_keys.h"

namespace tavlo::platform::x11 {
namespace {

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;

std::shared_ptr<xkb_keymap> wrap(xkb_keymap* keymap) {
  return std::shared_ptr<xkb_keymap>(keymap, xkb_keymap_unref);
}

struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

// Dead keys and keys without a character give 0, as xkb gives for them.
std::u16string utf16_of(uint32_t ch) {
  std::u16string out;
  if (ch == 0) return out;
  if (ch >= 0x10000) {
    out.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(ch));
  }
  return out;
}

}  // namespace

core::Result<XkbLayout> XkbLayout::capture(const std::string& display) {
  auto conn = Connection::open(display);
  if (!conn) return core::Err(conn.error());
  xcb_connection_t* c = (*conn)->get();
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                   XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                   nullptr, nullptr, nullptr, nullptr))
    return core::Err(std::string("the X server has no usable XKB extension"));
  ContextPtr ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!ctx) return core::Err(std::string("cannot create an xkb context"));
  const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device < 0) return core::Err(std::string("the X server reports no core keyboard"));
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(ctx.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return core::Err(std::string("cannot read the keyboard map of the X server"));
  auto shared = wrap(keymap);
  uint32_t group = 0;
  if (xkb_state* state = xkb_x11_state_new_from_device(keymap, c, device)) {
    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  return XkbLayout(std::move(shared), group);
}

core::Result<XkbLayout> XkbLayout::from_names(const std::string& layout,
                                              const std::string& variant) {
  ContextPtr ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!ctx) return core::Err(std::string("cannot create an xkb context"));
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = "pc105";
  names.layout = layout.c_str();
  names.variant = variant.c_str();
  xkb_keymap* keymap = xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return core::Err("cannot compile the keyboard layout " + layout);
  return XkbLayout(wrap(keymap), 0);
}

uint32_t XkbLayout::keysym(uint32_t x_keycode) const {
  const xkb_keysym_t* syms = nullptr;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), x_keycode);
  if (layouts == 0) return XKB_KEY_NoSymbol;
  // A key with fewer groups than the keyboard wraps around, as the server does.
  const xkb_layout_index_t group = group_ < layouts ? group_ : 0;
  const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), x_keycode, group, 0, &syms);
  return n > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

std::optional<uint32_t> XkbLayout::keycode_for(uint32_t wanted) const {
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_.get());
  const xkb_keycode_t max = xkb_keymap_max_keycode(keymap_.get());
  for (xkb_keycode_t kc = min; kc <= max; ++kc)
    if (keysym(kc) == wanted) return kc;
  return std::nullopt;
}

std::optional<uint32_t> XkbLayout::x_keycode(KeyCode key_code) const {
  const auto x = x_keycode_for_mac(key_code);
  if (!x || xkb_keymap_num_layouts_for_key(keymap_.get(), *x) == 0) return std::nullopt;
  return x;
}

core::Result<std::u16string> XkbLayout::translate(KeyCode key_code) const {
  const auto x = x_keycode(key_code);
  if (!x) return core::Err("the keyboard has no key " + std::to_string(key_code));
  return utf16_of(xkb_keysym_to_utf32(keysym(*x)));
}

core::Result<std::u16string> XkbLayout::translate_with_right_option(KeyCode key_code) const {
  const auto x = x_keycode(key_code);
  if (!x) return core::Err("the keyboard has no key " + std::to_string(key_code));
  const auto right = x_keycode(key::kRightOption);
  StatePtr state(xkb_state_new(keymap_.get()));
  if (!right || !state) return std::u16string();
  xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group_);
  // The held key acts as the keymap says: a level shift (AltGr) or Alt.
  xkb_state_update_key(state.get(), *right, XKB_KEY_DOWN);
  // With Alt held a key is a shortcut: applications type nothing for it.
  if (xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0)
    return std::u16string();
  return utf16_of(xkb_state_key_get_utf32(state.get(), *x));
}

std::shared_ptr<const KeyboardLayout> XkbLayoutSource::capture_current_layout() {
  auto layout = XkbLayout::capture(display_);
  if (!layout) return nullptr;
  return std::make_shared<XkbLayout>(std::move(*layout));
}

}  // namespace tavlo::platform::x11
