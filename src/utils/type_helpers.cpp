/*
 * Turns loosely typed JSON values into numbers, flags, texts and maps, with nullopt, false, an
 * empty map or the caller's fallback where nothing fits. Number texts go through
 * parseDecimalLiteral, and doubles on their way to an integer go through truncateToInt, which
 * checks the range. The field readers look a key up with jsonField; those for numbers and flags
 * then use the same converters as bare values.
 */
#include "utils/type_helpers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tamrix {
namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  // Also drop the UTF-8 forms of U+00A0, U+FEFF and U+2000..U+200A, U+2028/9, U+202F, U+205F,
  // U+3000: the same white space a server-side trim would remove.
  auto strip = [](std::string_view& t, bool front) {
    // Each round removes one character and then tries both kinds again, so a mixed run such as
    // space, U+00A0, space goes completely.
    for (;;) {
      if (t.empty()) return;
      if (front ? isSpace(static_cast<unsigned char>(t.front())) : isSpace(static_cast<unsigned char>(t.back()))) {
        front ? t.remove_prefix(1) : t.remove_suffix(1);
        continue;
      }
      static constexpr std::string_view wide[] = {
          "\xC2\xA0",     "\xEF\xBB\xBF", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
          "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
      bool removed = false;
      // Each entry is a whole character starting at its lead byte, so in valid UTF-8 a match at
      // the end cannot cut into another character.
      for (auto w : wide) {
        if (front ? t.starts_with(w) : t.ends_with(w)) {
          front ? t.remove_prefix(w.size()) : t.remove_suffix(w.size());
          removed = true;
          break;
        }
      }
      if (!removed) return;
    }
  };
  strip(text, true);
  strip(text, false);
  return text;
}

std::optional<int64_t> truncateToInt(double d) {
  // Converting NaN, an infinity or an out-of-range double to an integer is undefined behaviour, so
  // these checks must come before the cast. The lower bound itself, -2^63, does fit and is let
  // through.
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

// A static object, so that safeMapView can return a reference that outlives the call.
const Json& emptyMap() {
  static const Json empty = Json::object();
  return empty;
}

}  // namespace

// The scan accepts or refuses the whole text before strtod sees it. strtod alone would also take
// "0x10" and "inf", and would read "12abc" as 12. "5.", ".5" and "1e3" all pass.
std::optional<double> parseDecimalLiteral(std::string_view raw) {
  std::string_view text = trim(raw);
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  if (rest == "Infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // Compared with the whole text, not with rest, so a signed "-NaN" is refused.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();

  size_t intDigits = 0, fracDigits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++intDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++fracDigits;
  }
  // Refuses a lone sign, a lone point and an exponent without digits before it, such as "e5".
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // A string_view need not end in a null character, which strtod relies on to stop.
  const std::string copy(text);
  // An exponent that is too large, as in "1e999", yields infinity; safeInt then refuses it, while
  // safeDouble passes it on.
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<int64_t> safeInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Tested before the general integer case, which is true for unsigned values as well and would
  // skip the upper limit.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return truncateToInt(value.get<double>());
  if (value.is_string()) {
    const auto parsed = parseDecimalLiteral(value.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    // Texts follow the rules for doubles: "-2.7" gives -2 and "1e3" gives 1000.
    return truncateToInt(*parsed);
  }
  // Booleans, lists and maps: their text form is never a number.
  return std::nullopt;
}

int64_t safeIntOr(const Json& value, int64_t fallback) { return safeInt(value).value_or(fallback); }

bool safeBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer())
    return value.get<int64_t>() != 0 || (value.is_number_unsigned() && value.get<uint64_t>() != 0);
  if (value.is_string()) {
    std::string lower = value.get<std::string>();
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // bytes above 0x7F have where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true" || lower == "1" || lower == "yes";
  }
  return false;
}

std::optional<double> safeDouble(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parseDecimalLiteral(value.get_ref<const std::string&>());
  return std::nullopt;
}

double safeDoubleOr(const Json& value, double fallback) { return safeDouble(value).value_or(fallback); }

const Json& safeMap(const Json& value) { return safeMapView(value); }

// Returns by value because a reference to a temporary would dangle once the caller's expression
// ends.
Json safeMap(Json&& value) { return value.is_object() ? std::move(value) : Json::object(); }

const Json& safeMapView(const Json& value) { return value.is_object() ? value : emptyMap(); }

std::string snakeToCamel(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    // A leading underscore is copied, since out is still empty; later ones only raise the next
    // letter. "_user_id" gives "_userId", "a__b" gives "aB", and a trailing underscore after a
    // letter disappears.
    if (c == '_' && !out.empty()) {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

// The snake_case key wins by being present, even when null: {"sender_id": null, "senderId": 5}
// returns the null, and fieldInt then gives nullopt. The pointer refers into the map, so the map
// must outlive its use.
const Json* jsonField(const Json& map, std::string_view snakeKey) {
  if (!map.is_object()) return nullptr;
  const std::string key(snakeKey);
  if (auto it = map.find(key); it != map.end()) return &*it;
  const std::string camel = snakeToCamel(snakeKey);
  // A key such as "id" has the same spelling in both styles, so a second lookup could find nothing
  // new.
  if (camel != key) {
    if (auto it = map.find(camel); it != map.end()) return &*it;
  }
  return nullptr;
}

std::optional<int64_t> fieldInt(const Json& map, std::string_view snakeKey) {
  const Json* v = jsonField(map, snakeKey);
  return v ? safeInt(*v) : std::nullopt;
}

bool fieldBool(const Json& map, std::string_view snakeKey) {
  const Json* v = jsonField(map, snakeKey);
  // A missing field and a null one both read as false; callers that must tell them apart need
  // jsonField.
  return v && safeBool(*v);
}

std::optional<double> fieldDouble(const Json& map, std::string_view snakeKey) {
  const Json* v = jsonField(map, snakeKey);
  return v ? safeDouble(*v) : std::nullopt;
}

std::optional<QString> fieldString(const Json& map, std::string_view snakeKey) {
  const Json* v = jsonField(map, snakeKey);
  if (!v) return std::nullopt;
  if (v->is_string()) return toQString(v->get_ref<const std::string&>());
  if (v->is_number()) return QString::fromUtf8(dumpJson(*v));
  return std::nullopt;
}

}  // namespace tamrix
