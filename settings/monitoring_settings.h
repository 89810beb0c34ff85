#pragma once

#include <filesystem>
#include <string>

namespace settings {

// The keys of the section [Estado], read by the service (and `replicadord --status`) only:
//   Arquivo           the state file the service writes after each cycle and --status reads;
//                     empty for none. Default kDefaultStateFile, in the service's StateDirectory.
//   Metricas          a Prometheus text file written after each cycle; empty (the default)
//                     for none.
//   AtrasoMaximo      seconds the oldest pending record may be old before the state is
//                     degraded; default 900.
//   SemSucessoMaximo  seconds without a cycle ending well before the state is failing;
//                     default 1800 (three times the longest interval).
// The limits are whole numbers read like the interval and held to 1..31536000 (a year).
inline constexpr const char* kDefaultStateFile = "/var/lib/replicador/replicadord.state";
inline constexpr int kDefaultLagLimit = 900;
inline constexpr int kDefaultNoSuccessLimit = 1800;

struct MonitoringSettings {
    std::filesystem::path stateFile = kDefaultStateFile;
    std::filesystem::path metricsFile;
    int lagLimitSeconds = kDefaultLagLimit;
    int noSuccessLimitSeconds = kDefaultNoSuccessLimit;
};

MonitoringSettings readMonitoringSettings(const std::filesystem::path& file);

}  // namespace settings
