#pragma once

// How the bench tells its progress and writes numbers and texts.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
// The wall clock in seconds since the epoch, as a capture of packets stamps them.
double epochSeconds();
// Seconds since the bench started.
double benchSeconds();

// One line on stderr, stamped with the bench's own time.
void progress(const std::string& text);

std::string number(double value, const char* pattern = "%.0f");
// 200000 -> "200 000"
std::string grouped(unsigned long long value);
// Without its trailing newlines and blanks.
std::string trimmed(std::string text);
std::string readText(const std::filesystem::path& path);
// The words as one line of the shell, each quoted.
std::string shellCommand(const std::vector<std::string>& words);
// /proc/loadavg's first three numbers.
std::string loadAverage();

}  // namespace bench
