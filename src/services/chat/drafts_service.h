#pragma once

#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class AccountProfilesService;
class Clock;
namespace platform {
class Preferences;
}

// The unsent text of each chat's input field, per account slot: the preference
// `chat_drafts_<slot>` (one JSON object, member per chat id: `text` exactly as typed and the
// local `timestamp` of saving). Drafts of one account are never shown in another's chat of the
// same id, and go when the account is removed. Without a slot nothing is kept. It keeps no state
// of its own: every call reads the preference and writes the whole object back.
class DraftsService {
public:
  static constexpr const char* kPreferencePrefix = "chat_drafts_";
  // Where older versions kept the drafts of every account together; dropped, never read, since
  // nothing tells whose they were.
  static constexpr const char* kSharedPreference = "chat_drafts";

  DraftsService(platform::Preferences& preferences, Clock& clock, std::optional<QString> slotId);

  static QString preferenceKey(const QString& slotId);
  // Removes every draft of a slot (its account was removed).
  static void removeSlot(platform::Preferences& preferences, const QString& slotId);
  // Removes a slot's drafts whenever the profiles remove its account.
  static QMetaObject::Connection followAccountRemovals(platform::Preferences& preferences,
                                                       AccountProfilesService& profiles);

  std::optional<QString> getDraft(int64_t chatId) const;
  // A text that is blank after trimming removes the draft.
  void saveDraft(int64_t chatId, const QString& text);
  void clearDraft(int64_t chatId);

private:
  platform::Preferences& _prefs;
  Clock& _clock;
  std::optional<QString> _key;
};

}  // namespace tamrix
