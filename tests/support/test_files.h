#pragma once

#include "db/value.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A SQL string literal for the client's default sql_mode (backslashes escape).
inline std::string sqlLiteral(const std::string& text) { return db::Value::text(text).literal(); }

}  // namespace testsupport
