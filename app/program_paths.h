#pragma once

#include <filesystem>
#include <string>

namespace app {

// Where the window finds its settings file, the MySQL client library and the key of
// the stored passwords. The program passes its own paths; tests pass theirs.
struct ProgramPaths {
    std::filesystem::path settingsFile;
    std::string clientLibrary;
    std::filesystem::path keyFile;  // protects the stored passwords
};

}  // namespace app
