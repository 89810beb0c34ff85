#pragma once

#include <filesystem>
#include <string>

namespace service {

// Where the service finds its settings file and the MySQL client library.
struct ServicePaths {
    std::filesystem::path settingsFile;
    std::string clientLibrary;
};

}  // namespace service
