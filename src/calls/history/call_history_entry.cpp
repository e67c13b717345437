/*
 * Converts call history entries to and from the server's JSON, with the word forms of the enums
 * and the ISO-8601 text of times. Reading is lenient: missing or odd values fall back to defaults,
 * and only an unreadable start time makes the whole item fail. Writing goes through the same words
 * and time text that reading understands. The stored id, title and synced flag are not uploaded;
 * reading works them out again from the item.
 */
#include "calls/history/call_history_entry.h"

#include "utils/map_readers.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tamrix::calls {

namespace {

// A whole decimal number, read from the value's text form; none for anything else (12.5 too).
std::optional<int64_t> wholeNumber(const Json* value) {
  const std::optional<QString> text = mapread::textForm(value);
  if (!text) return std::nullopt;
  bool ok = false;
  // A number outside the 64-bit range also clears `ok` and so counts as none.
  const qlonglong number = text->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return number;
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }

Json intOrNull(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

QString callDirectionWord(CallDirection direction) {
  return direction == CallDirection::incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing");
}

QString callResultWord(CallResult result) {
  switch (result) {
    case CallResult::completed:
      return QStringLiteral("completed");
    case CallResult::missed:
      return QStringLiteral("missed");
    case CallResult::cancelled:
      return QStringLiteral("cancelled");
    case CallResult::failed:
      return QStringLiteral("failed");
    case CallResult::declined:
      return QStringLiteral("declined");
  }
  // Reached only by a value outside the enum, such as one made by a cast; the switch covers the
  // five named ones.
  return QStringLiteral("cancelled");
}

CallResult parseCallResult(const std::optional<QString>& text) {
  if (!text) return CallResult::cancelled;
  // Comparing against `callResultWord` keeps reading and writing on one set of words. The match is
  // case-sensitive, so "Missed" gives cancelled.
  for (CallResult result :
       {CallResult::completed, CallResult::missed, CallResult::cancelled, CallResult::failed, CallResult::declined}) {
    if (*text == callResultWord(result)) return result;
  }
  return CallResult::cancelled;
}

QString callHistoryIsoText(const QDateTime& time) {
  // The wall clock is written in the time's own spec. Without a "Z" the text names an instant only
  // together with the device's time zone, and the parser reads it back as local time.
  QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // QDateTime holds milliseconds, so the microsecond digits never apply here.
  if (time.timeSpec() == Qt::UTC) text += QLatin1Char('Z');
  return text;
}

QDateTime parseCallHistoryIsoText(const QString& text) {
  // Groups 1 to 3 are the date, 4 to 6 hour, minute and second, 7 the fraction and 8 the zone.
  // Everything after the date may be missing.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return {};
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  // The pattern checks only digits; a day such as February 30 is refused here, and an hour such as
  // 25 by the clock check below.
  if (!date.isValid()) return {};
  // A group that did not take part is empty and converts to 0, so a bare date means midnight.
  const int hour = m.captured(4).toInt();
  const int minute = m.captured(5).toInt();
  const int second = m.captured(6).toInt();
  // The fraction is cut or padded to three digits: "5" gives 500 ms and "123456" gives 123 ms.
  const int ms = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
  const QTime clock(hour, minute, second, ms);
  if (!clock.isValid()) return {};
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, clock, Qt::LocalTime);
  QDateTime utc(date, clock, Qt::UTC);
  if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) return utc;
  QString digits = zone.mid(1);
  digits.remove(QLatin1Char(':'));
  const int offsetSeconds = (digits.left(2).toInt() * 60 + digits.mid(2).toInt()) * 60;
  // The offset is taken away to reach UTC. For 10:00+03:30 the digits "0330" make 12600 seconds
  // and the result is 06:30 UTC; for "-05" the missing minutes count as 0 and five hours are
  // added.
  return utc.addSecs(zone.startsWith(QLatin1Char('-')) ? offsetSeconds : -offsetSeconds);
}

Json CallHistoryEntry::toJson() const {
  // Whole seconds are cut, not rounded, while the end time keeps milliseconds: a call of 1.9 s has
  // a duration of 1 and ends 1900 ms after its start.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const QDateTime endedAt = startedAt.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  Json out = Json::object();
  out["call_id"] = callId.toStdString();
  out["peer_user_id"] = intOrNull(peerUserId);
  out["peer_name"] = textOrNull(peerName);
  out["peer_avatar_url"] = textOrNull(peerAvatarUrl);
  out["chat_id"] = intOrNull(chatId);
  out["chat_title"] = textOrNull(chatTitle);
  out["direction"] = callDirectionWord(direction).toStdString();
  out["result"] = callResultWord(result).toStdString();
  out["result_detail"] = textOrNull(resultDetail);
  out["with_video"] = withVideo;
  out["encrypted"] = encrypted;
  out["duration_seconds"] = static_cast<int64_t>(seconds);
  out["started_at"] = callHistoryIsoText(startedAt).toStdString();
  out["ended_at"] = callHistoryIsoText(endedAt).toStdString();
  return out;
}

Result<CallHistoryEntry> CallHistoryEntry::fromJson(const Json& map, const QDateTime& now) {
  using mapread::present;
  using mapread::textForm;
  CallHistoryEntry entry;
  entry.callId = textForm(present(map, "call_id")).value_or(QString());
  // An item without its own id takes the call id.
  entry.id = textForm(mapread::firstPresent(map, {"id", "call_id"})).value_or(QString());
  entry.peerName = textForm(present(map, "peer_name"));
  entry.chatTitle = textForm(present(map, "chat_title"));
  // An empty peer name is a name: only a missing one falls through to the chat title.
  entry.title = entry.peerName ? *entry.peerName : entry.chatTitle.value_or(QStringLiteral("Звонок"));
  if (const Json* started = present(map, "started_at")) {
    const QString text = textForm(started).value_or(QString());
    entry.startedAt = parseCallHistoryIsoText(text);
    if (!entry.startedAt.isValid()) return Failure::server(QStringLiteral("Invalid date format: ") + text);
  } else {
    entry.startedAt = now;
  }
  const Json* direction = present(map, "direction");
  // The type is tested first because `get_ref` throws on a value that is no string. Everything but
  // the exact word "incoming" counts as outgoing.
  entry.direction = direction && direction->is_string() && direction->get_ref<const std::string&>() == "incoming"
                        ? CallDirection::incoming
                        : CallDirection::outgoing;
  entry.result = parseCallResult(textForm(present(map, "result")));
  // Both spellings of the key are accepted; `toJson` writes the first.
  entry.resultDetail = textForm(mapread::firstPresent(map, {"result_detail", "resultDetail"}));
  entry.withVideo = mapread::isTrue(map, "with_video");
  entry.duration = std::chrono::seconds(wholeNumber(present(map, "duration_seconds")).value_or(0));
  entry.encrypted = mapread::isTrue(map, "encrypted");
  entry.peerUserId = wholeNumber(present(map, "peer_user_id"));
  entry.peerAvatarUrl = textForm(present(map, "peer_avatar_url"));
  entry.chatId = wholeNumber(present(map, "chat_id"));
  // The item came from the server's list, so it has nothing left to upload.
  entry.synced = true;
  return entry;
}

// Compares all sixteen fields, so two copies that differ only in `synced` are unequal. A field
// added to the struct has to be added here too.
bool CallHistoryEntry::operator==(const CallHistoryEntry& other) const {
  // Instants compare as instants, and a UTC time never equals the same wall clock in local time.
  return id == other.id && callId == other.callId && title == other.title && startedAt == other.startedAt &&
         startedAt.timeSpec() == other.startedAt.timeSpec() && direction == other.direction && result == other.result &&
         withVideo == other.withVideo && duration == other.duration && encrypted == other.encrypted &&
         peerUserId == other.peerUserId && peerName == other.peerName && peerAvatarUrl == other.peerAvatarUrl &&
         chatId == other.chatId && chatTitle == other.chatTitle && synced == other.synced &&
         resultDetail == other.resultDetail;
}

}  // namespace tamrix::calls
