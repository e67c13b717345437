/*
 * Keeps the drafts of one account slot in a single JSON preference, keyed by the chat id as
 * decimal text. The constructor decides once whether there is a key; without one, reads give
 * nullopt and writes do nothing. Saving and clearing each load the object, change one member and
 * write it all back. Account removal goes through static functions that need no service instance.
 */
#include "services/chat/drafts_service.h"

#include "core/clock.h"
#include "core/json.h"
#include "platform/preferences.h"
#include "services/account/account_profiles_service.h"

namespace tamrix {
namespace {

// The stored object; anything that is not a JSON object counts as an empty one.
Json storedDrafts(const platform::Preferences& prefs, const QString& key) {
  const std::optional<QString> raw = prefs.getString(key);
  if (!raw) return Json::object();
  // Text that does not parse reads as no drafts, and the next save replaces it.
  const std::optional<Json> parsed = parseJson(raw->toUtf8());
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

}  // namespace

DraftsService::DraftsService(platform::Preferences& preferences, Clock& clock, std::optional<QString> slotId)
    : _prefs(preferences), _clock(clock) {
  const QString slot = slotId.value_or(QString()).trimmed();
  if (!slot.isEmpty()) _key = preferenceKey(slot);
  const QString shared = QString::fromLatin1(kSharedPreference);
  if (_prefs.containsKey(shared)) _prefs.remove(shared);
}

QString DraftsService::preferenceKey(const QString& slotId) {
  return QString::fromLatin1(kPreferencePrefix) + slotId.trimmed();
}

void DraftsService::removeSlot(platform::Preferences& preferences, const QString& slotId) {
  // A blank slot would make the bare prefix the key to remove.
  if (slotId.trimmed().isEmpty()) return;
  preferences.remove(preferenceKey(slotId));
}

QMetaObject::Connection DraftsService::followAccountRemovals(platform::Preferences& preferences,
                                                             AccountProfilesService& profiles) {
  platform::Preferences* prefs = &preferences;
  // The profiles service is also the context object, so the connection ends with it; the
  // preferences are held as a plain pointer and must outlive the connection.
  return QObject::connect(&profiles, &AccountProfilesService::accountRemoved, &profiles,
                          [prefs](const QString& slot) { removeSlot(*prefs, slot); });
}

std::optional<QString> DraftsService::getDraft(int64_t chatId) const {
  if (!_key) return std::nullopt;
  const Json drafts = storedDrafts(_prefs, *_key);
  const auto it = drafts.find(std::to_string(chatId));
  if (it == drafts.end() || !it->is_object()) return std::nullopt;
  // An absent member gives null here, which the string check turns into nullopt instead of a type
  // error.
  const Json text = it->value("text", Json());
  if (!text.is_string()) return std::nullopt;
  return toQString(text.get<std::string>());
}

void DraftsService::saveDraft(int64_t chatId, const QString& text) {
  if (!_key) return;
  Json drafts = storedDrafts(_prefs, *_key);
  const std::string key = std::to_string(chatId);
  if (text.trimmed().isEmpty()) {
    drafts.erase(key);
  } else {
    Json draft = Json::object();
    // Trimming only decides whether there is a draft; the text is stored with its outer spaces.
    draft["text"] = toStd(text);
    draft["timestamp"] = toStd(_clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    drafts[key] = std::move(draft);
  }
  _prefs.setString(*_key, QString::fromUtf8(dumpJson(drafts)));
}

void DraftsService::clearDraft(int64_t chatId) {
  if (!_key) return;
  Json drafts = storedDrafts(_prefs, *_key);
  drafts.erase(std::to_string(chatId));
  _prefs.setString(*_key, QString::fromUtf8(dumpJson(drafts)));
}

}  // namespace tamrix
