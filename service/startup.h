#pragma once

#include "service/service_paths.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace service {

// A reason the service cannot start at all; main reports it and exits non-zero. A
// settings file that is missing or refused is one (see readSettingsWithPasswords): a
// service that silently ran on default settings would replicate the wrong databases or none.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws StartupError with the loader's text when the client library cannot be loaded.
void requireClientLibrary(const ServicePaths& paths);

}  // namespace service
