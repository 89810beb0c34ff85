/*
 * Fills a plain struct from one section of a settings file, read once, with a default for each
 * limit that is absent or malformed.
 */
#include "settings/monitoring_settings.h"

#include "settings/ini_file.h"
#include "settings/interval_text.h"

#include <algorithm>

namespace settings {
namespace {

constexpr const char* kSection = "Estado";
constexpr int kLongestLimit = 365 * 24 * 3600;

int limitFrom(const IniFile& ini, const char* key, int defaultValue)
{
    // Absent or unparsable text gives the default, but a number out of range moves to the nearest
    // bound: 0 becomes 1.
    return std::clamp(intervalFromText(ini.readString(kSection, key, ""), defaultValue), 1, kLongestLimit);
}

}  // namespace

MonitoringSettings readMonitoringSettings(const std::filesystem::path& file)
{
    const IniFile ini(file);
    MonitoringSettings monitoring;
    monitoring.stateFile = ini.readString(kSection, "Arquivo", kDefaultStateFile);
    monitoring.metricsFile = ini.readString(kSection, "Metricas", "");
    monitoring.lagLimitSeconds = limitFrom(ini, "AtrasoMaximo", kDefaultLagLimit);
    monitoring.noSuccessLimitSeconds = limitFrom(ini, "SemSucessoMaximo", kDefaultNoSuccessLimit);
    return monitoring;
}

}  // namespace settings
