#pragma once

// Quoting for /bin/sh, for the commands that tests and benchmarks hand to system() and popen().

#include <string>
#include <string_view>

namespace vantu::testing {

// `text` as one word of the shell, whatever it holds: in single quotes, each "'" written as '\''.
inline std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace vantu::testing
