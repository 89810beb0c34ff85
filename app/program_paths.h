#pragma once

#include <filesystem>
#include <string>

namespace app {

// Where the window finds its settings file and the MySQL client library. The program
// passes its compiled-in paths; tests pass their own.
struct ProgramPaths {
    std::filesystem::path settingsFile;
    std::string clientLibrary;
};

}  // namespace app
