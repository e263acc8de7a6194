#pragma once
// Turns an UpstreamRequest into the options of a transfer's easy handle.
#include <expected>
#include <string>

#include "chat/upstream/request.hpp"

namespace chat::curl {

class Transfer;

std::expected<void, std::string> Prepare(Transfer& transfer, UpstreamRequest request);

}  // namespace chat::curl
