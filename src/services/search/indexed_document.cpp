/*
 * Converts search documents to and from their stored JSON map and derives the two texts the index
 * works on, the key and the searchable text. Reading is lenient: odd or missing fields become
 * unset or default. Writing leaves unset fields out, so they are unset again when read back.
 */
#include "services/search/indexed_document.h"

#include <QStringList>

namespace tamrix {
namespace {

// Indexed by the IndexType value, and fromMap casts a position back, so order and length must
// match the enum and the loop there. The names are stored, so a renamed one no longer matches
// existing records.
constexpr const char* kTypeNames[] = {"message", "chat", "contact", "note", "file", "call"};

QString textForm(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>());
  if (value.is_null()) return {};
  return QString::fromUtf8(dumpJson(value));
}

std::optional<QString> optionalText(const Json& map, const char* key) {
  if (!map.contains(key) || map[key].is_null()) return std::nullopt;
  return textForm(map[key]);
}

// Takes integers written as text too: "42" gives 42, while 1.5 or "abc" gives none.
std::optional<int64_t> optionalInteger(const Json& map, const char* key) {
  if (!map.contains(key) || map[key].is_null()) return std::nullopt;
  const Json& value = map[key];
  if (value.is_number_integer()) return value.get<int64_t>();
  bool ok = false;
  const qlonglong parsed = textForm(value).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return parsed;
}

}  // namespace

const char* indexTypeName(IndexType type) { return kTypeNames[static_cast<int>(type)]; }

QString IndexedDocument::key() const { return QString::fromLatin1(indexTypeName(type)) + QLatin1Char(':') + id; }

QString IndexedDocument::searchableText() const {
  QStringList parts;
  auto add = [&parts](const QString& part) {
    if (!part.trimmed().isEmpty()) parts.push_back(part);
  };
  add(title.value_or(QString()));
  add(text);
  add(subtitle.value_or(QString()));
  if (extra) {
    // The map is sorted by key, so equal documents give equal text.
    for (const auto& [key, value] : *extra) add(value);
  }
  return parts.join(QLatin1Char(' '));
}

IndexedDocument IndexedDocument::fromMap(const Json& map) {
  IndexedDocument document;
  // Anything but an object yields the default document, with an empty id.
  if (!map.is_object()) return document;
  document.id = optionalText(map, "id").value_or(QString());
  const QString type = optionalText(map, "type").value_or(QString());
  // An unknown type matches no name and leaves the default, message.
  for (int i = 0; i < 6; ++i) {
    if (type == QLatin1String(kTypeNames[i])) document.type = static_cast<IndexType>(i);
  }
  document.text = optionalText(map, "text").value_or(QString());
  document.chatId = optionalInteger(map, "chatId");
  document.senderId = optionalText(map, "senderId");
  document.title = optionalText(map, "title");
  document.subtitle = optionalText(map, "subtitle");
  document.timestampMs = optionalInteger(map, "timestampMs");
  if (map.contains("extra") && map["extra"].is_object()) {
    std::map<QString, QString> extra;
    for (const auto& [key, value] : map["extra"].items()) extra[toQString(key)] = textForm(value);
    document.extra = std::move(extra);
  }
  return document;
}

Json IndexedDocument::toMap() const {
  Json map = Json::object();
  map["id"] = toStd(id);
  map["type"] = indexTypeName(type);
  map["text"] = toStd(text);
  if (chatId) map["chatId"] = *chatId;
  if (senderId) map["senderId"] = toStd(*senderId);
  if (title) map["title"] = toStd(*title);
  if (subtitle) map["subtitle"] = toStd(*subtitle);
  if (timestampMs) map["timestampMs"] = *timestampMs;
  if (extra) {
    Json values = Json::object();
    for (const auto& [key, value] : *extra) values[toStd(key)] = toStd(value);
    map["extra"] = values;
  }
  return map;
}

}  // namespace tamrix
