#pragma once

// Texts of freedesktop key files (desktop entries, mimeapps.list): value escaping, Exec
// quoting and reading one key.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantu::shell {

// A string value as written after "key=": backslash, line feed, tab and carriage return escaped,
// a leading space as "\s".
std::string desktop_string_value(std::string_view text);

// An Exec command line: the program always quoted, each argument quoted when it holds a reserved
// character or is empty; "%" doubled so that no text reads as a field code. Still to be passed
// through `desktop_string_value` when written.
std::string desktop_exec_command(std::string_view program, std::span<const std::string> arguments);

// The raw value of `key` in `[group]`: the first such line, blanks around "=" dropped, not
// unescaped. None when the group or the key is absent.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view group,
                                               std::string_view key);

// One line of a key file, classified.
struct KeyFileLine {
  enum class Kind { other, group, entry };
  Kind kind = Kind::other;
  std::string_view name;   // the group's name or the entry's key
  std::string_view value;  // the entry's raw value
};
KeyFileLine classify_key_file_line(std::string_view line);

}  // namespace vantu::shell
