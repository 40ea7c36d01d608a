// SPDX-License-Identifier: MIT
#pragma once
// One flat JSON object, built field by field: strings escaped (controls as
// \u00XX, bytes that are not UTF-8 as U+FFFD), whole numbers, fixed-point
// seconds, true/false, null, nested objects and arrays of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace programmer {

// A JSON string literal of the text, quotes included.
std::string jsonString(std::string_view text);

class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& text(std::string_view key, const std::optional<std::string>& value);
  JsonObject& number(std::string_view key, std::int64_t value);
  JsonObject& number(std::string_view key, std::optional<std::int64_t> value);
  // Milliseconds as seconds with three decimals.
  JsonObject& seconds(std::string_view key, std::uint64_t milliseconds);
  JsonObject& flag(std::string_view key, bool value);
  JsonObject& null(std::string_view key);
  JsonObject& object(std::string_view key, const JsonObject& value);
  // An array of objects, each on one line.
  JsonObject& objects(std::string_view key, const std::vector<JsonObject>& values);
  // The object; `indent` spaces before each field, one field a line.
  std::string str(int indent = 2) const;

 private:
  JsonObject& raw(std::string_view key, std::string value);
  std::string fields_;  // each "\n" + key + ": " + value, comma-separated
  int count_ = 0;
};

}  // namespace programmer
