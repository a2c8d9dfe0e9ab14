#include "shell/core/desktop_entry.hpp"

namespace vantu::shell {
namespace {

constexpr std::string_view reserved_in_exec = " \t\n\"'\\><~|&;$*?#()`";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

void append_exec_word(std::string& out, std::string_view word, bool quote) {
  if (quote) out += '"';
  for (char c : word) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
}

}  // namespace

std::string desktop_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_exec_command(std::string_view program, std::span<const std::string> arguments) {
  std::string out;
  append_exec_word(out, program, true);
  for (const auto& argument : arguments) {
    out += ' ';
    bool quote = argument.empty() || argument.find_first_of(reserved_in_exec) != std::string::npos;
    append_exec_word(out, argument, quote);
  }
  return out;
}

KeyFileLine classify_key_file_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view trimmed = trim_blanks(line);
  if (trimmed.empty() || trimmed.front() == '#') return {};
  if (trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() >= 2)
    return {KeyFileLine::Kind::group, trimmed.substr(1, trimmed.size() - 2), {}};
  size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return {};
  return {KeyFileLine::Kind::entry, trim_blanks(trimmed.substr(0, equals)),
          trim_blanks(trimmed.substr(equals + 1))};
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view group,
                                               std::string_view key) {
  bool in_group = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    KeyFileLine parsed = classify_key_file_line(line);
    if (parsed.kind == KeyFileLine::Kind::group) {
      in_group = parsed.name == group;
    } else if (in_group && parsed.kind == KeyFileLine::Kind::entry && parsed.name == key) {
      return std::string(parsed.value);
    }
  }
  return std::nullopt;
}

}  // namespace vantu::shell
