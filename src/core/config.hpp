#pragma once
// The configuration file: TOML, created with defaults when missing.
#include <expected>
#include <string>
#include <string_view>

#include "types/app_config.hpp"

namespace core {

// Loads the file at `path`. When the file cannot be examined (it does not exist) a
// new one is written with NewDefaultConfig and returned with `Path` set; otherwise
// the decoded record is returned with `Path` empty. Errors are the codec's or the
// file system's text; a file that does not decode is left untouched.
std::expected<types::AppConfig, std::string> LoadConfig(const std::string& path);

// The record of a new file: Listen "0.0.0.0:5678", a fresh 64-character secret key,
// cookie "CHAT_SESSION_ID" on "/", 86400 s, Secure, SameSite 2 (Lax), manager
// "admin" with an empty password; `Path` empty.
types::AppConfig NewDefaultConfig();

// Writes the record to the file named by its `Path` (created or replaced whole,
// permission bits 0600).
std::expected<void, std::string> SaveConfig(const types::AppConfig& config);

// The file's bytes for a record: the fixed layout of a new file.
std::string EncodeConfig(const types::AppConfig& config);

// Decodes TOML text with the reading rules (exact key first, then without regard to
// case; unknown keys ignored; absent keys keep zero values; wrong types are errors).
// `source` names the text in error messages.
std::expected<types::AppConfig, std::string> DecodeConfig(std::string_view text,
                                                          std::string_view source = {});

}  // namespace core
