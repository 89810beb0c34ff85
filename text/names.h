#pragma once

#include <string_view>

namespace text {

// Names of tables, columns, parameters, sections and keys match without regard to letter
// case, beyond ASCII too: "DESCRIÇÃO" is "descrição". Both are UTF-8.
bool sameName(std::string_view a, std::string_view b);

}  // namespace text
