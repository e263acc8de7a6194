#pragma once
// The web app's copy of the server's text table, as scripts/texts_json.sh writes it.
#include <string>

namespace testkit {

std::string TextsJson();

}  // namespace testkit
