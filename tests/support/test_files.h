#pragma once

#include "db/value.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the source tree's contrib/ folder; throws when it cannot be read.
inline std::string contribFile(const char* name)
{
    const auto path = std::filesystem::path(REPLICADOR_SOURCE_DIR) / "contrib" / name;
    if (!std::filesystem::is_regular_file(path))
        throw std::runtime_error("cannot read " + path.string());
    return readFile(path);
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A SQL string literal for the client's default sql_mode (backslashes escape).
inline std::string sqlLiteral(const std::string& text) { return db::Value::text(text).literal(); }

}  // namespace testsupport
