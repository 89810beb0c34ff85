#pragma once

#include <string>

namespace service {

// The one JSON document a command given --json writes when it fails before it can write its
// own: {"command": "verify", "exitCode": 2, "error": "…"}, the error as one visible line,
// so that a program reading standard output is never left with nothing.
std::string commandErrorJson(const std::string& command, int exitCode, const std::string& error);

}  // namespace service
