#pragma once

#include <istream>
#include <string>

namespace service {

// Reads one password line: from a terminal with a prompt on standard error and without
// echo, otherwise the first line of standard input. The line break is not part of it.
std::string readPassword(const std::string& prompt);

}  // namespace service
