// A certificate made at test time for a loopback HTTPS server: self-signed for 127.0.0.1
// and usable as its own certificate authority by the client under test.
#pragma once

#include <filesystem>
#include <string>

namespace tavlo::test {

// Writes cert.pem and key.pem into `dir`; an empty text on success.
std::string make_loopback_certificate(const std::filesystem::path& dir);

}  // namespace tavlo::test
