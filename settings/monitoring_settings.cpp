/*
 * Turns one read of the settings file into the state file, metrics file and two limits, choosing a
 * default state path by whether that file is the service's own.
 */
#include "settings/monitoring_settings.h"

#include "settings/ini_file.h"
#include "settings/interval_text.h"

#include <algorithm>
#include <system_error>

namespace settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSection = "Estado";
constexpr int kLongestLimit = 365 * 24 * 3600;

int limitFrom(const IniFile& ini, const char* key, int defaultValue)
{
    // A missing, empty or malformed value such as "15m" gives defaultValue, while a readable one
    // out of range is clamped: 0 and -5 both become 1.
    return std::clamp(intervalFromText(ini.readString(kSection, key, ""), defaultValue), 1, kLongestLimit);
}

// The same file by its identity when both exist, else by their absolute paths.
bool sameFile(const fs::path& first, const fs::path& second)
{
    std::error_code error;
    if (fs::equivalent(first, second, error))
        return true;
    return fs::absolute(first, error).lexically_normal() == fs::absolute(second, error).lexically_normal();
}

}  // namespace

fs::path defaultStateFile(const fs::path& settingsFile, const ServiceFiles& service)
{
    if (sameFile(settingsFile, service.settingsFile))
        return service.stateFile;
    std::error_code error;
    fs::path beside = fs::absolute(settingsFile, error).lexically_normal();
    // absolute returns an empty path when it fails; the path as given then keeps the name from
    // shrinking to a bare ".state".
    if (beside.empty())
        beside = settingsFile;
    return beside += ".state";
}

MonitoringSettings readMonitoringSettings(const fs::path& file, const ServiceFiles& service)
{
    const IniFile ini(file);
    MonitoringSettings monitoring;
    // The default applies only when the key is absent; "Arquivo=" with nothing after it stays
    // empty.
    monitoring.stateFile = ini.readString(kSection, "Arquivo", defaultStateFile(file, service).string());
    monitoring.metricsFile = ini.readString(kSection, "Metricas", "");
    monitoring.lagLimitSeconds = limitFrom(ini, "AtrasoMaximo", kDefaultLagLimit);
    monitoring.noSuccessLimitSeconds = limitFrom(ini, "SemSucessoMaximo", kDefaultNoSuccessLimit);
    return monitoring;
}

}  // namespace settings
