#pragma once

// JSON as the state files hold it: the strict reader and the one form they are written in.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "sync/result.hpp"

namespace vantu::sync {

using base::Json;

// Parses exactly one JSON value that white space alone may surround. Refuses what the lenient
// reader lets through: a byte-order mark, a key given twice in one object, invalid UTF-8.
Result<Json> parse_json_strict(std::string_view text);

// Two-space indent, ": " after keys, "{}" and "[]" when empty, UTF-8 as itself, no final newline.
std::string pretty_json(const Json& value);

}  // namespace vantu::sync
