#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class Clock;
namespace platform {
class Preferences;
}

// The unsent text of each chat's input field, in the preference `chat_drafts` (one JSON object,
// member per chat id: `text` exactly as typed and the local `timestamp` of saving). It keeps no
// state of its own: every call reads the preference and writes the whole object back.
class DraftsService {
public:
  static constexpr const char* kPreference = "chat_drafts";

  DraftsService(platform::Preferences& preferences, Clock& clock);

  std::optional<QString> getDraft(int64_t chatId) const;
  // A text that is blank after trimming removes the draft.
  void saveDraft(int64_t chatId, const QString& text);
  void clearDraft(int64_t chatId);

private:
  platform::Preferences& _prefs;
  Clock& _clock;
};

}  // namespace tamrix
