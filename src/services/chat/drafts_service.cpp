#include "services/chat/drafts_service.h"

#include "core/clock.h"
#include "core/json.h"
#include "platform/preferences.h"

namespace tamrix {
namespace {

// The stored object; anything that is not a JSON object counts as an empty one.
Json storedDrafts(const platform::Preferences& prefs) {
  const std::optional<QString> raw = prefs.getString(QString::fromLatin1(DraftsService::kPreference));
  if (!raw) return Json::object();
  const std::optional<Json> parsed = parseJson(raw->toUtf8());
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

}  // namespace

DraftsService::DraftsService(platform::Preferences& preferences, Clock& clock) : _prefs(preferences), _clock(clock) {}

std::optional<QString> DraftsService::getDraft(int64_t chatId) const {
  const Json drafts = storedDrafts(_prefs);
  const auto it = drafts.find(std::to_string(chatId));
  if (it == drafts.end() || !it->is_object()) return std::nullopt;
  const Json text = it->value("text", Json());
  if (!text.is_string()) return std::nullopt;
  return toQString(text.get<std::string>());
}

void DraftsService::saveDraft(int64_t chatId, const QString& text) {
  Json drafts = storedDrafts(_prefs);
  const std::string key = std::to_string(chatId);
  if (text.trimmed().isEmpty()) {
    drafts.erase(key);
  } else {
    Json draft = Json::object();
    draft["text"] = toStd(text);
    draft["timestamp"] = toStd(_clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    drafts[key] = std::move(draft);
  }
  _prefs.setString(QString::fromLatin1(kPreference), QString::fromUtf8(dumpJson(drafts)));
}

void DraftsService::clearDraft(int64_t chatId) {
  Json drafts = storedDrafts(_prefs);
  drafts.erase(std::to_string(chatId));
  _prefs.setString(QString::fromLatin1(kPreference), QString::fromUtf8(dumpJson(drafts)));
}

}  // namespace tamrix
