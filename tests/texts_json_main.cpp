// Prints the web app's copy of the server's text table (scripts/texts_json.sh).
#include <iostream>

#include "support/texts_json.hpp"

int main() {
  std::cout << testkit::TextsJson();
  return 0;
}
