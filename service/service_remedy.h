#pragma once

#include "db/connection.h"

#include <string>

namespace service {

// A notice about a stored password tells the window's user which button to press; the
// service and its commands have none, so it names the command that stores the password
// again for `connection`'s side. Any other notice is returned as it is.
std::string withServiceRemedy(std::string notice, const db::Connection& connection);

}  // namespace service
