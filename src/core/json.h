#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix {

// Every payload, wire line and stored JSON text is handled as this type: it keeps the key
// order of what it read, keeps integers and doubles apart, and writes doubles as `1.0`.
using Json = nlohmann::ordered_json;

// Parses UTF-8 JSON text; nullopt when it is not valid JSON.
std::optional<Json> parseJson(const QByteArray& text);
std::optional<Json> parseJson(const std::string& text);

// The JSON string starting at `p` (its opening quote), unescaped, with `p` moved past its closing
// quote; nullopt for anything but a well-formed string of valid UTF-8 (what the full parser
// refuses), and `p` is then anywhere inside it.
std::optional<std::string> readJsonString(const char*& p, const char* end);

// The members of a JSON text that is one object of string values (a stored map of names), in
// key order, the last of a repeated key kept; nullopt for any other text. Read without a JSON
// tree, as `readJsonString` reads each text.
std::optional<std::map<std::string, std::string>> readJsonStringMap(const std::string& text);

// A value in a binary form of its tree (MessagePack) and back: a tree held for long takes several
// times the bytes of this form, which reads back in a few microseconds a map. What comes back is
// the value written, with its key order, but for its integers: those not negative come back
// unsigned, as the text parser gives them. Unpacking gives no value for bytes not made by
// `packJson`; its maps and lists come back at their size. Both recurse once per level of nesting:
// they are for trees whose depth the caller bounds.
std::string packJson(const Json& value);
// `packJson` of a map less the fields `dropped` picks (by key and value), without a copy of the map.
std::string packJsonFields(const Json::object_t& fields,
                           const std::function<bool(const std::string&, const Json&)>& dropped);
std::optional<Json> unpackJson(std::string_view packed);

// Compact text form (no spaces), UTF-8; invalid UTF-8 inside strings is replaced, never thrown.
QByteArray dumpJson(const Json& value);
// The same text as UTF-8 in a string, without the copy into a `QByteArray`.
std::string dumpJsonUtf8(const Json& value);

QString toQString(const std::string& utf8);
std::string toStd(const QString& text);

// The text of a JSON string value, or nullopt for any other kind.
std::optional<QString> jsonString(const Json& value);

}  // namespace tamrix
