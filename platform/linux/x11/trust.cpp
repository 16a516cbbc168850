#include "platform/linux/x11/trust.h"

#include <xcb/xcb.h>
#include <xcb/record.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include "platform/linux/x11/connection.h"

namespace tavlo::platform::x11 {

bool input_extensions_present(const std::string& display) {
  auto conn = Connection::open(display);
  if (!conn) return false;
  xcb_connection_t* c = (*conn)->get();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  const xcb_query_extension_reply_t* record = xcb_get_extension_data(c, &xcb_record_id);
  if (!xtest || !xtest->present || !record || !record->present) return false;
  auto* version = xcb_record_query_version_reply(c, xcb_record_query_version(c, 1, 13), nullptr);
  const bool answers = version != nullptr;
  std::free(version);
  return answers;
}

}  // namespace tavlo::platform::x11
