#pragma once

#include "settings/monitoring_settings.h"

#include <filesystem>
#include <string>

namespace service {

// Where the service finds its settings file and the MySQL client library, and the files this
// build of it was made for: its own settings file and the state file that belongs to it.
struct ServicePaths {
    std::filesystem::path settingsFile;
    std::string clientLibrary;
    settings::ServiceFiles own;
};

}  // namespace service
