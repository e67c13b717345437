#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The record of the last push event, "last_push_info_v1": what arrived last and when, read by the
// notification diagnostics.
class LastPushInfo {
public:
  static constexpr const char* kKey = "last_push_info_v1";

  LastPushInfo(platform::Preferences* prefs, Clock& clock) : _prefs(prefs), _clock(clock) {}

  // Replaces the record; failures are ignored.
  void record(const QString& source, const std::optional<QString>& type,
              const std::optional<QString>& messageId = std::nullopt,
              const std::optional<QString>& chatId = std::nullopt, const std::optional<QString>& callId = std::nullopt);
  // The stored record; none when absent, empty or not a JSON object.
  std::optional<Json> read() const;

private:
  platform::Preferences* _prefs;
  Clock& _clock;
};

}  // namespace tamrix
