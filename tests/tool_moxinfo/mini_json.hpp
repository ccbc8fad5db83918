// A small JSON reader for the tool tests: enough to read back what the tools write (objects,
// arrays, strings with escapes, numbers, true, false, null) and to refuse anything malformed.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mox::testing {

// Only the member that matches type is set. A default Json is null.
struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  bool has(const std::string& key) const { return fields.count(key) != 0; }
  // A missing key returns a shared null value, so chains like j["a"]["b"] read as null instead of
  // throwing.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    const auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
  // at() throws std::out_of_range for an index past the end.
  const Json& operator[](size_t i) const { return items.at(i); }
};

class JsonReader {
 public:
  // The value of the whole text, or nothing when it is not exactly one JSON value.
  static std::optional<Json> parse(const std::string& text) {
    JsonReader r(text);
    Json v;
    if (!r.value(v)) return std::nullopt;
    r.blanks();
    // Anything other than blanks after the first value rejects the whole text.
    if (r.at_ != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit JsonReader(const std::string& t) : t_(t) {}

  // Only the four JSON whitespace characters are skipped.
  void blanks() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  bool word(const char* w) {
    const std::string s = w;
    if (t_.compare(at_, s.size(), s) != 0) return false;
    at_ += s.size();
    return true;
  }
  bool value(Json& v) {
    // Nesting deeper than 64 values fails the parse and bounds the recursion.
    if (++depth_ > 64) return false;
    blanks();
    if (at_ >= t_.size()) return false;
    bool ok = false;
    const char c = t_[at_];
    if (c == '{') {
      ok = object(v);
    } else if (c == '[') {
      ok = array(v);
    } else if (c == '"') {
      v.type = Json::Type::kString;
      ok = string(v.text);
    } else if (word("true")) {
      v.type = Json::Type::kBool, v.boolean = true, ok = true;
    } else if (word("false")) {
      v.type = Json::Type::kBool, ok = true;
    } else if (word("null")) {
      // null leaves v at its default, so v must be a fresh Json.
      ok = true;
    } else {
      // Any other character is handed to number, which rejects it unless it starts a valid number.
      ok = number(v);
    }
    --depth_;
    return ok;
  }
  bool object(Json& v) {
    v.type = Json::Type::kObject;
    ++at_;
    blanks();
    if (at_ < t_.size() && t_[at_] == '}') return ++at_, true;
    for (;;) {
      blanks();
      std::string key;
      // Every member needs a quoted key, so a trailing comma before } fails here.
      if (at_ >= t_.size() || t_[at_] != '"' || !string(key)) return false;
      blanks();
      if (at_ >= t_.size() || t_[at_++] != ':') return false;
      Json item;
      // A key that appears twice is refused.
      if (!value(item) || v.fields.count(key)) return false;
      v.fields[key] = std::move(item);
      blanks();
      if (at_ >= t_.size()) return false;
      if (t_[at_] == '}') return ++at_, true;
      if (t_[at_++] != ',') return false;
    }
  }
  bool array(Json& v) {
    v.type = Json::Type::kArray;
    ++at_;
    blanks();
    if (at_ < t_.size() && t_[at_] == ']') return ++at_, true;
    for (;;) {
      Json item;
      // A trailing comma before ] fails here, because ] is not a value.
      if (!value(item)) return false;
      v.items.push_back(std::move(item));
      blanks();
      if (at_ >= t_.size()) return false;
      if (t_[at_] == ']') return ++at_, true;
      if (t_[at_++] != ',') return false;
    }
  }
  // Four hex digits give at most 0xFFFF, so three bytes are enough. For example, 0xE9 becomes 0xC3
  // 0xA9.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool string(std::string& out) {
    // at_ starts on the opening quote, and the closing quote is consumed before returning.
    ++at_;
    while (at_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      // Raw control characters must be escaped to be accepted.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= t_.size()) return false;
      const char e = t_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > t_.size()) return false;
          char* end = nullptr;
          const std::string hex = t_.substr(at_, 4);
          const unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return false;
          at_ += 4;
          put_utf8(out, static_cast<unsigned>(cp));
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool number(Json& v) {
    const size_t start = at_;
    // The grammar is an optional minus, then digits, then an optional fraction and an optional
    // exponent. A leading + or a bare . is rejected.
    if (at_ < t_.size() && t_[at_] == '-') ++at_;
    auto digits = [&] {
      const size_t s = at_;
      while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
      return at_ > s;
    };
    if (!digits()) return false;
    if (at_ < t_.size() && t_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
      ++at_;
      if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    v.type = Json::Type::kNumber;
    // strtod only sees the span that was already checked against the grammar.
    v.number = std::strtod(t_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }

  // This refers to the caller's text, which outlives the reader because the reader exists only
  // inside parse.
  const std::string& t_;
  size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace mox::testing
