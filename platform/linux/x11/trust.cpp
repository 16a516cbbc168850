#include "platform/linux/x11/trust.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include "platform/linux/x11/connection.h"

namespace tavlo::platform::x11 {

bool input_extensions_present(const std::string& display) {
  auto conn = Connection::open(display);
  if (!conn) return false;
  xcb_connection_t* c = (*conn)->get();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (!xtest || !xtest->present || !xi || !xi->present) return false;
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi2 = version && version->major_version >= 2;
  std::free(version);
  return xi2;
}

}  // namespace tavlo::platform::x11
