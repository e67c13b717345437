#include "core/json.h"

#include <QUtf8StringView>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrix {
namespace {

void skipJsonSpace(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// The four hex digits at `p` (moved past them); false when they are not.
bool readHex4(const char*& p, const char* end, uint32_t& code) {
  if (end - p < 4) return false;
  code = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const char c = *p;
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    code = code * 16 + uint32_t(digit);
  }
  return true;
}

// Builds the tree of a parse with every map and list at its size: the general parser grows them by
// doubling, so a parsed map of 20 keys has room for 32, and a long list held as parsed keeps a
// third of its memory empty. The members of each open map or list wait on shared stacks and move
// into a container of their number when it closes; values move, so a closed container is never
// copied. A key seen twice in one map keeps its first place and its last value, as the parser
// has it.
class CompactJsonBuilder {
public:
  using string_t = Json::string_t;

  Json take() { return std::move(_root); }

  bool null() { return _put(Json(nullptr)); }
  bool boolean(bool value) { return _put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return _put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return _put(Json(value)); }
  bool number_float(Json::number_float_t value, const string_t&) { return _put(Json(value)); }
  bool string(string_t& value) { return _put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return _put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    _open.push_back({_values.size(), _keys.size()});
    return true;
  }
  bool key(string_t& value) {
    _keys.push_back(std::move(value));
    return true;
  }
  bool end_object() {
    const Open open = _open.back();
    _open.pop_back();
    const size_t count = _values.size() - open.values;
    Json out(Json::value_t::object);
    Json::object_t& fields = out.get_ref<Json::object_t&>();
    if (!_hasRepeatedKey(open.keys, count)) {
      fields.reserve(count);
      for (size_t i = 0; i < count; ++i)
        fields.emplace_back(std::move(_keys[open.keys + i]), std::move(_values[open.values + i]));
    } else {
      _putUniqueFields(fields, open, count);
    }
    _values.resize(open.values);
    _keys.resize(open.keys);
    return _put(std::move(out));
  }

  bool start_array(std::size_t) {
    _open.push_back({_values.size(), _keys.size()});
    return true;
  }
  bool end_array() {
    const Open open = _open.back();
    _open.pop_back();
    Json out(Json::value_t::array);
    Json::array_t& items = out.get_ref<Json::array_t&>();
    items.reserve(_values.size() - open.values);
    for (size_t i = open.values; i < _values.size(); ++i) items.push_back(std::move(_values[i]));
    _values.resize(open.values);
    return _put(std::move(out));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
  // Where an open map's or list's members start on the shared stacks.
  struct Open {
    size_t values;
    size_t keys;
  };

  bool _put(Json&& value) {
    if (_open.empty())
      _root = std::move(value);
    else
      _values.push_back(std::move(value));
    return true;
  }

  bool _hasRepeatedKey(size_t first, size_t count) const {
    // Maps are short but for the rare long one: pairwise below a few dozen keys, hashed above.
    if (count <= 32) {
      for (size_t i = 1; i < count; ++i)
        for (size_t j = 0; j < i; ++j)
          if (_keys[first + i] == _keys[first + j]) return true;
      return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (size_t i = 0; i < count; ++i)
      if (!seen.insert(_keys[first + i]).second) return true;
    return false;
  }

  void _putUniqueFields(Json::object_t& fields, const Open& open, size_t count) {
    // Each key once, in the place it first took, with the value it was last given.
    std::unordered_map<std::string_view, size_t> slotOf;
    std::vector<std::pair<size_t, size_t>> places;  // the key's first index, its value's last
    for (size_t i = 0; i < count; ++i) {
      const auto [at, added] = slotOf.try_emplace(_keys[open.keys + i], places.size());
      if (added)
        places.emplace_back(i, i);
      else
        places[at->second].second = i;
    }
    slotOf.clear();
    fields.reserve(places.size());
    for (const auto& [key, value] : places)
      fields.emplace_back(std::move(_keys[open.keys + key]), std::move(_values[open.values + value]));
  }

  std::vector<Json> _values;
  std::vector<string_t> _keys;
  std::vector<Open> _open;
  Json _root;
};

}  // namespace

std::optional<std::string> readJsonString(const char*& p, const char* end) {
  if (p == end || *p != '"') return std::nullopt;
  ++p;
  std::string out;
  for (;;) {
    const char* run = p;
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    out.append(run, p);
    if (p == end || static_cast<unsigned char>(*p) < 0x20) return std::nullopt;
    if (*p++ == '"') break;
    if (p == end) return std::nullopt;
    switch (*p++) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t code = 0;
        if (!readHex4(p, end, code) || (code >= 0xDC00 && code <= 0xDFFF)) return std::nullopt;
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return std::nullopt;
          p += 2;
          if (!readHex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (!QUtf8StringView(out).isValidUtf8()) return std::nullopt;
  return out;
}

std::optional<std::map<std::string, std::string>> readJsonStringMap(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::map<std::string, std::string> out;
  skipJsonSpace(p, end);
  if (p == end || *p++ != '{') return std::nullopt;
  skipJsonSpace(p, end);
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      skipJsonSpace(p, end);
      std::optional<std::string> key = readJsonString(p, end);
      if (!key) return std::nullopt;
      skipJsonSpace(p, end);
      if (p == end || *p++ != ':') return std::nullopt;
      skipJsonSpace(p, end);
      std::optional<std::string> value = readJsonString(p, end);
      if (!value) return std::nullopt;
      out.insert_or_assign(std::move(*key), std::move(*value));
      skipJsonSpace(p, end);
      if (p == end) return std::nullopt;
      const char next = *p++;
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
  }
  skipJsonSpace(p, end);
  if (p != end) return std::nullopt;
  return out;
}

std::optional<Json> parseJson(const std::string& text) {
  // A stored value is often one long string (a list kept as its JSON text): read without the
  // general parser, whose lexer takes several times as long over each character.
  const char* p = text.data();
  const char* end = p + text.size();
  skipJsonSpace(p, end);
  // So is a plain integer (a box of a counter or a time per chat holds thousands of them), in the
  // forms the parser gives it: unsigned when not negative, signed otherwise. Eighteen digits
  // always fit; longer ones are left to the parser.
  if (p < end && *p == '"') {
    std::optional<std::string> string = readJsonString(p, end);
    skipJsonSpace(p, end);
    if (string && p == end) return Json(std::move(*string));
  } else if (const char* digits = p < end && *p == '-' ? p + 1 : p; digits < end && *digits >= '0' && *digits <= '9') {
    const char* q = digits;
    uint64_t magnitude = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - digits < 19) magnitude = magnitude * 10 + uint64_t(*q++ - '0');
    const char* after = q;
    skipJsonSpace(q, end);
    const bool plain = q == end && after - digits <= 18 && (*digits != '0' || after - digits == 1);
    if (plain) return digits == p ? Json(magnitude) : Json(-int64_t(magnitude));
  }
  CompactJsonBuilder builder;
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return builder.take();
}

std::string packJson(const Json& value) {
  std::string out;
  Json::to_msgpack(value, nlohmann::detail::output_adapter<char>(out));
  out.shrink_to_fit();
  return out;
}

std::string packJsonFields(const Json::object_t& fields,
                           const std::function<bool(const std::string&, const Json&)>& dropped) {
  std::vector<bool> kept;
  kept.reserve(fields.size());
  for (const auto& field : fields) kept.push_back(!dropped(field.first, field.second));
  const size_t count = static_cast<size_t>(std::count(kept.begin(), kept.end(), true));
  // The map's header as the writer makes it for this many members, then each member as the
  // writer makes a key and a value on their own.
  std::string out;
  if (count < 16) {
    out += char(0x80 | count);
  } else if (count <= 0xFFFF) {
    out += char(0xDE);
    out += char(count >> 8);
    out += char(count & 0xFF);
  } else {
    out += char(0xDF);
    for (int shift = 24; shift >= 0; shift -= 8) out += char((count >> shift) & 0xFF);
  }
  size_t i = 0;
  for (const auto& field : fields) {
    if (!kept[i++]) continue;
    Json::to_msgpack(Json(field.first), nlohmann::detail::output_adapter<char>(out));
    Json::to_msgpack(field.second, nlohmann::detail::output_adapter<char>(out));
  }
  out.shrink_to_fit();
  return out;
}

std::optional<Json> unpackJson(std::string_view packed) {
  CompactJsonBuilder builder;
  if (!Json::sax_parse(packed.begin(), packed.end(), &builder, Json::input_format_t::msgpack))
    return std::nullopt;
  return builder.take();
}

std::optional<Json> parseJson(const QByteArray& text) {
  return parseJson(std::string(text.constData(), static_cast<size_t>(text.size())));
}

std::string dumpJsonUtf8(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QByteArray dumpJson(const Json& value) {
  const std::string out = dumpJsonUtf8(value);
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString toQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStd(const QString& text) { return text.toStdString(); }

std::optional<QString> jsonString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return toQString(value.get_ref<const std::string&>());
}

}  // namespace tamrix
