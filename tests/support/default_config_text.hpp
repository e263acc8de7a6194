#pragma once
// The exact text of a new configuration file with the given secret key.
#include <string>

namespace testsupport {

inline std::string DefaultLayout(const std::string& key) {
  return "Listen = \"0.0.0.0:5678\"\n"
         "ProxyURL = \"\"\n"
         "MysqlDns = \"\"\n"
         "\n"
         "[Session]\n"
         "  SecretKey = \"" +
         key +
         "\"\n"
         "  Name = \"CHAT_SESSION_ID\"\n"
         "  Path = \"/\"\n"
         "  Domain = \"\"\n"
         "  MaxAge = 86400\n"
         "  Secure = true\n"
         "  HttpOnly = false\n"
         "  SameSite = 2\n"
         "\n"
         "[Manager]\n"
         "  Username = \"admin\"\n"
         "  Password = \"\"\n";
}

}  // namespace testsupport
