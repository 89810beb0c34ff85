#pragma once

#include <filesystem>
#include <string>

namespace settings {

// The keys of the section [Estado], read by the service (and `replicadord --status`) only:
//   Arquivo           the state file the service writes after each cycle and --status reads;
//                     empty for none. Default: defaultStateFile().
//   Metricas          a Prometheus text file written after each cycle; empty (the default)
//                     for none.
//   AtrasoMaximo      seconds the oldest pending record may be old before the state is
//                     degraded; default 900.
//   SemSucessoMaximo  seconds without a cycle ending well before the state is failing;
//                     default 1800 (three times the longest interval).
// The limits are whole numbers read like the interval and held to 1..31536000 (a year).
inline constexpr int kDefaultLagLimit = 900;
inline constexpr int kDefaultNoSuccessLimit = 1800;

// The settings file a service build reads without --settings, and the state file that
// belongs to it (in the unit's StateDirectory).
struct ServiceFiles {
    std::filesystem::path settingsFile;
    std::filesystem::path stateFile;
};

// The state file of settings that name none. Only the service's own settings file has the
// service's state file: another copy run on other settings (a test, a second origin) must
// never replace the state the service's --status reads, so its state lies beside its
// settings file, named like it with ".state" added (/srv/x/Replica.ini.state).
std::filesystem::path defaultStateFile(const std::filesystem::path& settingsFile, const ServiceFiles& service);

struct MonitoringSettings {
    std::filesystem::path stateFile;
    std::filesystem::path metricsFile;
    int lagLimitSeconds = kDefaultLagLimit;
    int noSuccessLimitSeconds = kDefaultNoSuccessLimit;
};

MonitoringSettings readMonitoringSettings(const std::filesystem::path& file, const ServiceFiles& service);

}  // namespace settings
