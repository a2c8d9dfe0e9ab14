#include "sync/json_text.hpp"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

namespace vantu::sync {
namespace {

// Builds the document like the library's own DOM parser, but fails on a repeated key.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(value); }
  bool binary(binary_t& value) override { return put(Json::binary(value)); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (is_repeat(name)) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the reader's text.
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != what.npos)
      what.erase(0, end + 2);
    error_ = what.empty() ? fmt::format("invalid JSON at byte {}", position) : what;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Small objects (the common case) are searched directly; a large one gets a hash set of its
  // keys once it grows, so neither costs more than it must.
  bool is_repeat(const std::string& name) {
    static constexpr size_t kDirectSearch = 16;
    auto& members = members_of(*stack_.back());
    auto& index = keys_.back();
    if (members.size() < kDirectSearch) {
      for (const auto& member : members)
        if (member.first == name) return true;
      return false;
    }
    if (index.empty())
      for (const auto& member : members)
        index.insert(member.first);
    return !index.insert(name).second;
  }

  static Json::object_t::Container& members_of(Json& object) {
    return static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  }

  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The ordered map searches its members on every insert; is_repeat has ruled a repeat out
    // already, so append to its storage directly.
    auto& members = members_of(parent);
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    bool object = container.is_object();
    stack_.push_back(place(std::move(container)));
    if (object) keys_.emplace_back();
    return true;
  }
  bool close() {
    if (stack_.back()->is_object()) keys_.pop_back();
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;  // per open object, filled once it is large
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  Json root;
  StrictBuilder builder(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return root;
}

std::string pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vantu::sync
