#pragma once

// The journal file's own writer and strict reader, quick for journals of many entries.

#include <optional>
#include <string>
#include <string_view>

#include "sync/state_files.hpp"

namespace vantu::sync {

// The journal file's text, written straight from the map: the same bytes pretty_json gives for
// the journal as a JSON object, without building that object first.
std::string journal_text(const Journal& journal);

// Reads the text straight into the map, as strictly as parse_json_strict reads any state file:
// none for a byte-order mark, a repeated key at any depth, invalid UTF-8, trailing text, or any
// entry that is not a record of the journal's shape.
std::optional<Journal> parse_journal(std::string_view text);

}  // namespace vantu::sync
