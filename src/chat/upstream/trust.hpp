#pragma once
// The certificates upstream servers are verified against. Verification itself is never
// turned off; only the bundle it checks against can be replaced, for every transfer
// begun from then on.
#include <string>

namespace chat {

// A PEM bundle's path; empty: libcurl's default bundle again.
void TrustUpstreamCertificates(std::string path);

}  // namespace chat

namespace chat::curl {

// The bundle in force; empty for libcurl's default.
std::string TrustedCertificates();

}  // namespace chat::curl
