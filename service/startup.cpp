#include "service/startup.h"

#include "db/client_library.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace service {

void requireReadableSettings(const ServicePaths& paths)
{
    // Only a regular file is read: a link, FIFO or device left at the path is refused
    // here rather than followed or waited on.
    std::error_code ignored;
    const auto status = std::filesystem::symlink_status(paths.settingsFile, ignored);
    const std::string refused = "Unable to read the settings file " + paths.settingsFile.string();
    if (std::filesystem::is_directory(status))
        throw StartupError(refused + ": it is a folder");
    if (std::filesystem::is_symlink(status))
        throw StartupError(refused + ": it is a symbolic link");
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw StartupError(refused + ": it is not a regular file");
    std::ifstream in(paths.settingsFile, std::ios::binary);
    if (!in)
        throw StartupError("Unable to read the settings file " + paths.settingsFile.string() + ": " +
                           std::strerror(errno));
}

void requireClientLibrary(const ServicePaths& paths)
{
    try {
        db::loadClientLibrary(paths.clientLibrary);
    } catch (const std::exception& error) {
        throw StartupError(error.what());
    }
}

}  // namespace service
