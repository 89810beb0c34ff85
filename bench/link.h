#pragma once

// The slow link of cases L and W (bench/shaped_link.sh): what its script reports, and the
// windowed drains over it (window_drain_cases.cpp).

#include "bench.h"

#include "support/test_servers.h"

#include <filesystem>
#include <string>

namespace bench {

constexpr unsigned kLinkDelayMs = 20;              // each way
constexpr unsigned kLinkBytesPerSecond = 2500000;  // 20 Mbit/s

struct Link {
    bool ready = false;
    std::string netns;
    std::string address;  // of the far end, inside the namespace
    std::string direct;   // inside the namespace too, reached without the link (a veth pair)
    std::string reason;   // why there is no link
};

// Case W: the engine's windowed drain at Pausa=0 with the origin far and with the destination
// far (the other side on loopback), of updates alone and of a mixed history, beside the
// windowed floor on the same link and transport, with the round trips per window on the far
// side counted on the link itself. `far` serves inside the link's namespace.
void windowDrains(Bench& bench, const Link& link, testsupport::MariaDbServer& far, const std::filesystem::path& folder);

}  // namespace bench
