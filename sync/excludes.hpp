#pragma once

// What a pass never syncs: the user's exclude patterns and the names reserved for the client.

#include <span>
#include <string>
#include <string_view>

#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"

namespace vantu::sync {

// Whole-text, case-sensitive match over characters (not bytes): "?" is any one character, "*"
// any run of characters. A "*" in the text facing a "*" in the pattern is taken as an equal
// character first.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether one of the user's `patterns` removes the relative `path`. A pattern without "/" names a
// segment at any depth; one with "/" names a path from the root. Either removes everything below.
bool is_excluded(std::string_view path, std::span<const std::string> patterns);

// The names that are never synced, at any depth: the client's state folder and the systems'
// folder-view files.
bool is_reserved_name(std::string_view name);
// Whether a segment of `path` is a reserved name, so the item is never synced.
bool has_reserved_segment(std::string_view path);
// Leaves out what the local scan leaves out, so nothing the server lists can reach the state
// folder or the files the scan never shows.
void filter_remote_reserved(RemoteListing& listing);

void filter_local_excluded(LocalListing& listing, std::span<const std::string> patterns);
void filter_remote_excluded(RemoteListing& listing, std::span<const std::string> patterns);

}  // namespace vantu::sync
