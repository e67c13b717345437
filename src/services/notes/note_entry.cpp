/*
 * Converts a note to and from JSON, reading leniently and writing in one fixed form. `fromJson`
 * passes every field through small readers that give none or a default instead of failing, and
 * `toJson` leaves out absent optional fields, so they are read back as absent. Creation times go
 * through `parseCreatedAt` and `formatCreatedAt`, which split an instant into a millisecond
 * `QDateTime` and the microseconds below it; the two parts have to travel together.
 */
#include "services/notes/note_entry.h"

#include "utils/json_text_form.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tamrix {

namespace {

std::optional<QString> optionalText(const Json& map, const char* key) {
  if (!map.contains(key)) return std::nullopt;
  return jsonTextForm(map[key]);
}

std::optional<int64_t> optionalInt(const Json& map, const char* key) {
  if (!map.contains(key)) return std::nullopt;
  return NoteEntry::strictInt(map[key]);
}

}  // namespace

// The chat id is required, and with it one way to name the message. A blank uuid does not count,
// but a numeric message id beside it is enough.
bool NoteEntry::hasSourceLink() const {
  if (!sourceChatId) return false;
  return (sourceMessageUuid && !sourceMessageUuid->trimmed().isEmpty()) || sourceMessageId.has_value();
}

std::optional<int64_t> NoteEntry::strictInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) {
    // Unsigned values above INT64_MAX would turn negative in the conversion: 9223372036854775807
    // is kept, 9223372036854775808 gives none.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  const std::optional<QString> text = jsonTextForm(value);
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong parsed = text->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(parsed);
}

QString NoteEntry::formatCreatedAt(const QDateTime& time, int micros, bool utc) {
  const QDateTime shown = utc ? time.toUTC() : time.toLocalTime();
  QString text = shown.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Padded to three digits because it continues the milliseconds: .123 with 7 microseconds becomes
  // .123007.
  if (micros > 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  if (utc) text += QLatin1Char('Z');
  return text;
}

std::optional<std::pair<QDateTime, int>> NoteEntry::parseCreatedAt(const QString& text) {
  // Seconds, fraction and zone may each be missing; the date and time may be parted by "T" or a
  // space, and the fraction may follow a dot or a comma.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*(\d{4}-\d{2}-\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?(?:[.,](\d+))?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
  const QTime time(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).isEmpty() ? 0 : m.captured(4).toInt());
  // The pattern checks only the digits' layout; a month 13 or an hour 25 gets this far and is
  // refused here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // Padding before cutting keeps the place value: "5" becomes "500000", which is 500 ms and 0
  // microseconds. Digits past the sixth are cut, not rounded: "1234567" gives 123 ms and 456
  // microseconds.
  const QString fraction = (m.captured(5) + QStringLiteral("000000")).left(6);
  const int ms = fraction.left(3).toInt();
  const int micros = fraction.mid(3, 3).toInt();
  const QString zone = m.captured(6);
  QDateTime result;
  if (zone.isEmpty()) {
    result = QDateTime(date, time.addMSecs(ms), Qt::LocalTime);
  } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
    result = QDateTime(date, time.addMSecs(ms), Qt::UTC);
  } else {
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds and "-03" gives -10800.
    const int offset = (zone.startsWith(QLatin1Char('-')) ? -1 : 1) * (hours * 3600 + minutes * 60);
    // Converted to local time so that only a "Z" leaves a UTC spec, which `fromJson` reads as the
    // sign to write UTC again. The instant stays the same.
    result = QDateTime(date, time.addMSecs(ms), Qt::OffsetFromUTC, offset).toLocalTime();
  }
  if (!result.isValid()) return std::nullopt;
  return std::make_pair(result, micros);
}

Json NoteEntry::toJson() const {
  Json out = Json::object();
  out["id"] = toStd(id);
  out["created_at"] = toStd(formatCreatedAt(createdAt, createdAtMicros, createdAtUtc));
  out["text"] = toStd(text);
  if (isPinned) out["is_pinned"] = true;
  if (sourceChatId) out["source_chat_id"] = *sourceChatId;
  if (sourceChatTitle) out["source_chat_title"] = toStd(*sourceChatTitle);
  if (sourceMessageId) out["source_message_id"] = *sourceMessageId;
  if (sourceMessageUuid) out["source_message_uuid"] = toStd(*sourceMessageUuid);
  if (sourceSenderName) out["source_sender_name"] = toStd(*sourceSenderName);
  if (sourcePreview) out["source_preview"] = toStd(*sourcePreview);
  Json list = Json::array();
  for (const NoteEntryFile& file : files) list.push_back(file.toJson());
  out["files"] = std::move(list);
  return out;
}

NoteEntry NoteEntry::fromJson(const Json& map, const QDateTime& now) {
  NoteEntry entry;
  if (!map.is_object()) {
    entry.createdAt = now.toUTC();
    return entry;
  }
  entry.id = optionalText(map, "id").value_or(QString());
  const std::optional<QString> created = optionalText(map, "created_at");
  const auto parsed = created ? parseCreatedAt(*created) : std::nullopt;
  if (parsed) {
    // Must be read before the next line, since `toUTC` gives every time the UTC spec.
    entry.createdAtUtc = parsed->first.timeSpec() == Qt::UTC;
    entry.createdAt = parsed->first.toUTC();
    entry.createdAtMicros = parsed->second;
  } else {
    entry.createdAt = now.toUTC();
  }
  entry.text = optionalText(map, "text").value_or(QString());
  // The type is checked before `get<bool>`, which would throw on a number or a text.
  entry.isPinned = map.contains("is_pinned") && map["is_pinned"].is_boolean() && map["is_pinned"].get<bool>();
  entry.sourceChatId = optionalInt(map, "source_chat_id");
  entry.sourceChatTitle = optionalText(map, "source_chat_title");
  entry.sourceMessageId = optionalInt(map, "source_message_id");
  entry.sourceMessageUuid = optionalText(map, "source_message_uuid");
  entry.sourceSenderName = optionalText(map, "source_sender_name");
  entry.sourcePreview = optionalText(map, "source_preview");
  if (map.contains("files") && map["files"].is_array()) {
    for (const Json& file : map["files"]) {
      // Elements that are not objects are dropped, and the rest keep their order.
      if (file.is_object()) entry.files.push_back(NoteEntryFile::fromJson(file));
    }
  }
  return entry;
}

}  // namespace tamrix
