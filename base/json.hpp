#pragma once

// The one JSON type of the program, and how a value is named in a message about a wrong type.

#include <nlohmann/json.hpp>
#include <string>

namespace vantu::base {

// Keys keep the order they were written or read in.
using Json = nlohmann::ordered_json;

// The value on one line with no spaces. Invalid UTF-8 in a string is written as U+FFFD rather than
// thrown on: the text goes into scripts, logs and records that must be written whatever came in.
std::string compact_json(const Json& value);

// The value as messages of the form "invalid type: {}, expected a string" name it: "null",
// "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace vantu::base
