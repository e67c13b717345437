#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The memory of runtime actions already handled, shared by the event stream and the realtime
// channel and kept across restarts: the newest 200 ids, oldest first.
class RuntimeActionHandledList {
public:
  static constexpr int kCapacity = 200;
  static inline const QString kPrefKey = QStringLiteral("client_runtime_control_handled_actions_v1");

  explicit RuntimeActionHandledList(platform::Preferences& prefs) : _prefs(prefs) {}

  // The action id of an event: `action.id` when it is a non-empty text after trimming, else `id`.
  static std::optional<QString> extractActionId(const Json& event);

  bool wasHandled(const QString& id) const;
  // Moves the id to the newest place and keeps the newest 200. A store failure is ignored.
  void markHandled(const QString& id);

private:
  platform::Preferences& _prefs;
};

}  // namespace tamrix
