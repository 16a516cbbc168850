// Where the providers are reached. Release builds know only the providers' own API hosts; test
// builds may point all three at one loopback server through TAVLO_TEST_CLOUD_URL, with
// TAVLO_TEST_CLOUD_CA naming the certificate to trust (verification stays on).
#pragma once

#include <string>

#include "core/settings/settings.h"

namespace tavlo::app::cloud {

// The provider's API base URL, without a trailing slash ("https://api.openai.com").
std::string api_base(core::settings::CloudProviderKind kind);

// The certificate file to trust in place of the system's store; empty outside tests.
std::string ca_file();

}  // namespace tavlo::app::cloud
