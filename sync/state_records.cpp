#include "sync/state_records.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vantu::sync {
namespace {

template <size_t N>
using Fields = std::array<const Json*, N>;

// Finds the fields of a record written as an object (any key order, unknown keys ignored) or as
// an array of its fields in order. The first `required` fields must be there; the rest may be
// absent and keep their defaults.
template <size_t N>
Result<Fields<N>> record_fields(const Json& value, const std::array<std::string_view, N>& names,
                                size_t required, std::string_view what) {
  Fields<N> fields{};
  if (value.is_object()) {
    for (const auto& member : value.items()) {
      for (size_t i = 0; i < N; ++i) {
        if (member.key() != names[i]) continue;
        if (fields[i]) return fail(fmt::format("duplicate field `{}`", names[i]));
        fields[i] = &member.value();
      }
    }
    for (size_t i = 0; i < required; ++i) {
      if (!fields[i]) return fail(fmt::format("missing field `{}`", names[i]));
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() < required || value.size() > N)
      return fail(
          fmt::format("invalid length {}, expected {} with {} elements", value.size(), what, N));
    for (size_t i = 0; i < value.size(); ++i)
      fields[i] = &value[i];
    return fields;
  }
  return fail(fmt::format("invalid type, expected {}", what));
}

// An absent field keeps the value `out` already holds.
bool read_text(const Json* field, std::string& out) {
  if (!field) return true;
  if (!field->is_string()) return false;
  out = field->get_ref<const std::string&>();
  return true;
}

bool read_u64(const Json* field, uint64_t& out) {
  if (!field) return true;
  if (field->is_number_unsigned()) {
    out = field->get<uint64_t>();
    return true;
  }
  // "-0" reads as a signed zero; every other signed value is negative.
  if (field->is_number_integer() && field->get<int64_t>() == 0) {
    out = 0;
    return true;
  }
  return false;
}

std::unexpected<std::string> invalid_value(std::string_view what) {
  return fail(fmt::format("invalid value, expected {}", what));
}

Result<ActivityEntry> activity_entry_from_json(const Json& value) {
  static constexpr std::string_view kWhat = "struct ActivityEntry";
  static constexpr std::array<std::string_view, 4> kNames{"tsMs", "kind", "path", "detail"};
  auto fields = record_fields(value, kNames, 2, kWhat);
  if (!fields) return fail(fields.error());
  const auto& f = *fields;
  ActivityEntry entry;
  if (!read_u64(f[0], entry.ts_ms) || !read_text(f[1], entry.kind) ||
      !read_text(f[2], entry.path) || !read_text(f[3], entry.detail))
    return invalid_value(kWhat);
  return entry;
}

Result<Conflict> conflict_from_json(const Json& value) {
  static constexpr std::string_view kWhat = "struct Conflict";
  static constexpr std::array<std::string_view, 3> kNames{"path", "conflictCopy", "detectedMs"};
  auto fields = record_fields(value, kNames, 3, kWhat);
  if (!fields) return fail(fields.error());
  const auto& f = *fields;
  Conflict conflict;
  if (!read_text(f[0], conflict.path) || !read_text(f[1], conflict.conflict_copy) ||
      !read_u64(f[2], conflict.detected_ms))
    return invalid_value(kWhat);
  return conflict;
}

Result<ReportedItem> reported_item_from_json(const Json& value) {
  static constexpr std::string_view kWhat = "struct ReportedItem";
  static constexpr std::array<std::string_view, 3> kNames{"path", "mark", "error"};
  auto fields = record_fields(value, kNames, 3, kWhat);
  if (!fields) return fail(fields.error());
  const auto& f = *fields;
  ReportedItem item;
  if (!read_text(f[0], item.path) || !read_text(f[1], item.mark) || !read_text(f[2], item.error))
    return invalid_value(kWhat);
  return item;
}

template <class T, class ReadOne>
Result<std::vector<T>> list_from_json(const Json& value, ReadOne read_one) {
  if (!value.is_array()) return fail("invalid type, expected a sequence");
  std::vector<T> list;
  list.reserve(value.size());
  for (const Json& item : value) {
    auto record = read_one(item);
    if (!record) return fail(record.error());
    list.push_back(std::move(*record));
  }
  return list;
}

}  // namespace

Json pairing_to_json(const Pairing& pairing) {
  Json out = Json::object();
  out["serverUrl"] = pairing.server_url;
  out["email"] = pairing.email;
  out["remoteBase"] = pairing.remote_base;
  return out;
}

Json activity_to_json(const std::vector<ActivityEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    item["tsMs"] = entry.ts_ms;
    item["kind"] = entry.kind;
    if (!entry.path.empty()) item["path"] = entry.path;
    if (!entry.detail.empty()) item["detail"] = entry.detail;
    out.push_back(std::move(item));
  }
  return out;
}

Json conflicts_to_json(const std::vector<Conflict>& list) {
  Json out = Json::array();
  for (const auto& conflict : list) {
    Json item = Json::object();
    item["path"] = conflict.path;
    item["conflictCopy"] = conflict.conflict_copy;
    item["detectedMs"] = conflict.detected_ms;
    out.push_back(std::move(item));
  }
  return out;
}

Json reported_to_json(const std::vector<ReportedItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json record = Json::object();
    record["path"] = item.path;
    record["mark"] = item.mark;
    record["error"] = item.error;
    out.push_back(std::move(record));
  }
  return out;
}

Result<Pairing> pairing_from_json(const Json& value) {
  static constexpr std::string_view kWhat = "struct Pairing";
  static constexpr std::array<std::string_view, 3> kNames{"serverUrl", "email", "remoteBase"};
  auto fields = record_fields(value, kNames, 3, kWhat);
  if (!fields) return fail(fields.error());
  const auto& f = *fields;
  Pairing pairing;
  if (!read_text(f[0], pairing.server_url) || !read_text(f[1], pairing.email) ||
      !read_text(f[2], pairing.remote_base))
    return invalid_value(kWhat);
  return pairing;
}

Result<std::vector<ActivityEntry>> activity_from_json(const Json& value) {
  return list_from_json<ActivityEntry>(value, activity_entry_from_json);
}

Result<std::vector<Conflict>> conflicts_from_json(const Json& value) {
  return list_from_json<Conflict>(value, conflict_from_json);
}

Result<std::vector<ReportedItem>> reported_from_json(const Json& value) {
  return list_from_json<ReportedItem>(value, reported_item_from_json);
}

}  // namespace vantu::sync
