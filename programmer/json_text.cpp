// SPDX-License-Identifier: MIT
#include "programmer/json_text.h"

#include "common/format.h"

namespace programmer {

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned first = byte(at);
  std::size_t length = 0;
  unsigned value = 0;
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) length = 2, value = first & 0x1FU;
  else if (first >= 0xE0 && first <= 0xEF) length = 3, value = first & 0x0FU;
  else if (first >= 0xF0 && first <= 0xF4) length = 4, value = first & 0x07U;
  else return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0U) != 0x80U) return 0;
    value = value << 6 | (byte(at + i) & 0x3FU);
  }
  const unsigned lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < lowest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const std::size_t length = utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += common::formatText("\\u%04x", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

JsonObject& JsonObject::raw(std::string_view key, std::string value) {
  if (count_++ > 0) fields_ += ",";
  fields_ += "\n" + jsonString(key) + ": " + value;
  return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
  return raw(key, jsonString(value));
}

JsonObject& JsonObject::text(std::string_view key, const std::optional<std::string>& value) {
  return value ? text(key, std::string_view(*value)) : null(key);
}

JsonObject& JsonObject::number(std::string_view key, std::int64_t value) {
  return raw(key, std::to_string(value));
}

JsonObject& JsonObject::number(std::string_view key, std::optional<std::int64_t> value) {
  return value ? number(key, *value) : null(key);
}

JsonObject& JsonObject::seconds(std::string_view key, std::uint64_t milliseconds) {
  return raw(key, std::to_string(milliseconds / 1000) + "." +
                      common::formatText("%03u", static_cast<unsigned>(milliseconds % 1000)));
}

JsonObject& JsonObject::flag(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::null(std::string_view key) { return raw(key, "null"); }

JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) {
  return raw(key, value.str(0));
}

JsonObject& JsonObject::objects(std::string_view key, const std::vector<JsonObject>& values) {
  std::string array = "[";
  for (std::size_t i = 0; i < values.size(); ++i) array += (i == 0 ? "" : ", ") + values[i].str(0);
  return raw(key, array + "]");
}

std::string JsonObject::str(int indent) const {
  if (count_ == 0) return "{}";
  if (indent == 0) {
    // Nested objects stand on one line.
    std::string flat;
    for (const char c : fields_) {
      if (c != '\n') flat += c;
      else if (!flat.empty()) flat += ' ';
    }
    return "{" + flat + "}";
  }
  std::string out = "{";
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const char c : fields_) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out + "\n}";
}

}  // namespace programmer
