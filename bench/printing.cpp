/*
 * Formats the bench's numbers, texts and times and writes its progress. Lengths of time come from
 * the steady clock, which setting the wall clock does not move; epochSeconds alone reads the
 * system clock, whose values compare with stamps from other programs.
 */
#include "printing.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

namespace bench {
namespace {

const Clock::time_point kStarted = Clock::now();

// Inside single quotes the shell reads everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double epochSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double benchSeconds() { return secondsSince(kStarted); }

void progress(const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[bench %4.0f s] ", benchSeconds());
    std::cerr << stamp << text << std::endl;
}

std::string number(double value, const char* pattern)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string grouped(unsigned long long value)
{
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come: for 1234567 a blank goes before i = 1 (6 left) and i =
        // 4 (3 left), giving 1 234 567. Testing i keeps 123456 from starting with a blank.
        if (i && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shellCommand(const std::vector<std::string>& words)
{
    std::string line;
    for (const auto& word : words) {
        if (!line.empty())
            line += ' ';
        line += shellQuote(word);
    }
    return line;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace bench
