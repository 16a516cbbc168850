#include "app/cloud/hosts.h"

#include <cstdlib>

namespace tavlo::app::cloud {

using core::settings::CloudProviderKind;

std::string api_base(CloudProviderKind kind) {
#ifdef TAVLO_TEST_HOOKS
  if (const char* url = std::getenv("TAVLO_TEST_CLOUD_URL"); url && *url) {
    std::string base(url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
#endif
  switch (kind) {
    case CloudProviderKind::Anthropic: return "https://api.anthropic.com";
    case CloudProviderKind::OpenAi: return "https://api.openai.com";
    case CloudProviderKind::Gemini: return "https://generativelanguage.googleapis.com";
  }
  return {};
}

std::string ca_file() {
#ifdef TAVLO_TEST_HOOKS
  if (const char* ca = std::getenv("TAVLO_TEST_CLOUD_CA")) return ca;
#endif
  return {};
}

}  // namespace tavlo::app::cloud
