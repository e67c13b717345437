/*
 * Keeps the latest push as one JSON object under a single preferences key. Without preferences
 * both operations do nothing, and no exception leaves either of them, so a failed diagnostic write
 * can't interrupt push handling.
 */
#include "app_shell/notification_router/last_push_info.h"

#include "platform/preferences.h"

#include <QDateTime>

namespace tamrix {

void LastPushInfo::record(const QString& source, const std::optional<QString>& type,
                          const std::optional<QString>& messageId, const std::optional<QString>& chatId,
                          const std::optional<QString>& callId) {
  if (!_prefs) return;
  try {
    Json info = Json::object();
    // Local time without a zone designator.
    info["ts"] = toStd(_clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    info["source"] = toStd(source);
    // An absent optional leaves its key out, while an empty string is still written, so a reader
    // can tell the two apart.
    if (type) info["type"] = toStd(*type);
    if (messageId) info["messageId"] = toStd(*messageId);
    if (chatId) info["chatId"] = toStd(*chatId);
    if (callId) info["callId"] = toStd(*callId);
    _prefs->setString(QString::fromLatin1(kKey), QString::fromUtf8(dumpJson(info)));
  } catch (...) {
  }
}

std::optional<Json> LastPushInfo::read() const {
  if (!_prefs) return std::nullopt;
  try {
    const auto text = _prefs->getString(QString::fromLatin1(kKey));
    if (!text || text->isEmpty()) return std::nullopt;
    auto parsed = parseJson(text->toUtf8());
    // Valid JSON of another kind, such as an array, also counts as no record.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tamrix
