#include "service/startup.h"

#include "db/client_library.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace service {

void requireReadableSettings(const ServicePaths& paths)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(paths.settingsFile, ignored))
        throw StartupError("Unable to read the settings file " + paths.settingsFile.string() + ": it is a folder");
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

QString errorText(const std::exception& error)
{
    QString text = QString::fromUtf8(error.what());
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        const QString deeper = errorText(inner);
        if (!deeper.isEmpty())
            text = deeper;
    } catch (...) {
    }
    if (!text.isEmpty() && text.back() > QLatin1Char('.') && text.back() != QLatin1Char('?'))
        text += QLatin1Char('.');
    return text;
}

}  // namespace service
