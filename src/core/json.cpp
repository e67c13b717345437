#include "core/json.h"

#include <QUtf8StringView>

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
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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
