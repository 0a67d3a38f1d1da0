// Strings shown inside messages and reprs as double-quoted literals.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::py {

// "text" with quotes, backslashes and control characters (C0, DEL and C1) escaped:
// \" \\ \n \r \t \0, others as \u{x}. Other characters are kept as they are (UTF-8).
std::string debug_quoted(std::string_view text);

}  // namespace ombrel::py
