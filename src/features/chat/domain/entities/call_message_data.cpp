/*
 * Converts the metadata of a call summary to and from a typed value and words the card shown for
 * it. Reading is lenient: a missing or unusable entry leaves the field's default, so a null
 * metadata value yields a missed call of zero length. The result names are shared by reading and
 * writing, so changing one also changes which stored summaries are recognised.
 */
#include "features/chat/domain/entities/call_message_data.h"

#include "utils/type_helpers.h"

namespace tamrix {

namespace {

// A null under the first key counts as absent, so {"call_id": null, "callId": "7"} gives "7". The
// pointer refers into the map and is valid only while that map lives unchanged.
const Json* either(const Json& map, const char* snake, const char* camel) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(snake);
  if (it != map.end() && !it->is_null()) return &*it;
  it = map.find(camel);
  return it != map.end() && !it->is_null() ? &*it : nullptr;
}

}  // namespace

QString callResultName(CallResult result) {
  switch (result) {
    case CallResult::completed:
      return QStringLiteral("completed");
    case CallResult::missed:
      return QStringLiteral("missed");
    case CallResult::cancelled:
      return QStringLiteral("cancelled");
    case CallResult::declined:
      return QStringLiteral("declined");
    case CallResult::answered_elsewhere:
      return QStringLiteral("answered_elsewhere");
  }
  // Reached only by a value outside the enum, since the switch covers each listed one.
  return QStringLiteral("missed");
}

CallMessageData CallMessageData::fromJson(const Json& metadata) {
  CallMessageData data;
  if (const Json* id = either(metadata, "call_id", "callId")) {
    // A string is taken directly because dump would put quotes around it; a numeric id such as 42
    // becomes "42".
    data.callId = id->is_string() ? toQString(id->get<std::string>()) : toQString(id->dump());
  }
  if (const Json* result = either(metadata, "result", "status"); result && result->is_string()) {
    const QString name = toQString(result->get<std::string>());
    // The comparison is exact, and an unknown name leaves the default, missed. A new result must
    // join this list or it will not be read back.
    for (CallResult r : {CallResult::completed, CallResult::missed, CallResult::cancelled, CallResult::declined,
                         CallResult::answered_elsewhere}) {
      if (callResultName(r) == name) data.result = r;
    }
  }
  if (const Json* detail = either(metadata, "result_detail", "resultDetail"); detail && detail->is_string())
    data.resultDetail = toQString(detail->get<std::string>()).trimmed().toLower();
  if (const Json* duration = either(metadata, "duration", "duration")) {
    // A negative duration is raised to 0.
    data.duration = std::chrono::seconds(std::max<int64_t>(0, safeIntOr(*duration, 0)));
  }
  if (const Json* video = either(metadata, "is_video", "isVideo")) data.isVideo = safeBool(*video);
  if (const Json* outgoing = either(metadata, "is_outgoing", "isOutgoing")) data.isOutgoing = safeBool(*outgoing);
  return data;
}

// Writes the snake_case keys, which fromJson looks for first. An empty detail is left out instead
// of being written as an empty string.
Json CallMessageData::toJson() const {
  Json out = Json::object();
  out["call_id"] = toStd(callId);
  out["result"] = toStd(callResultName(result));
  if (!resultDetail.isEmpty()) out["result_detail"] = toStd(resultDetail);
  out["duration"] = int64_t(duration.count());
  out["is_video"] = isVideo;
  out["is_outgoing"] = isOutgoing;
  return out;
}

QString CallMessageData::title(bool own) const {
  // The detail outranks the result here: an own cancelled call with "no_answer" says that the peer
  // did not answer. An unlisted detail falls through to the wording by result.
  if (own && result != CallResult::completed && result != CallResult::answered_elsewhere) {
    if (resultDetail == QLatin1String("no_answer")) return QStringLiteral("Собеседник не ответил");
    if (resultDetail == QLatin1String("busy")) return QStringLiteral("Собеседник занят");
    if (resultDetail == QLatin1String("declined")) return QStringLiteral("Собеседник сбросил звонок");
  }
  switch (result) {
    case CallResult::completed:
      return own ? QStringLiteral("Исходящий звонок") : QStringLiteral("Входящий звонок");
    case CallResult::missed:
      return QStringLiteral("Пропущенный звонок");
    case CallResult::cancelled:
      return own ? QStringLiteral("Отменённый звонок") : QStringLiteral("Пропущенный звонок");
    case CallResult::declined:
      // The poster placed the call, so on its side the other one refused it.
      return own ? QStringLiteral("Собеседник сбросил звонок") : QStringLiteral("Отклонённый звонок");
    case CallResult::answered_elsewhere:
      return QStringLiteral("Звонок принят на другом устройстве");
  }
  return QStringLiteral("Пропущенный звонок");
}

QString CallMessageData::subtitle() const {
  QString text = isVideo ? QStringLiteral("Видеозвонок") : QStringLiteral("Аудиозвонок");
  const int64_t seconds = duration.count();
  // Minutes are not split into hours and two digits is a minimum width: 75 s reads 01:15 and 3725
  // s reads 62:05.
  if (result == CallResult::completed && seconds >= 1) {
    text +=
        QStringLiteral(" • ") +
        QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  }
  return text;
}

}  // namespace tamrix
