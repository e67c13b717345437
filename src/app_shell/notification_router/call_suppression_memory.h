#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QHash>
#include <QString>

#include <chrono>

namespace tamrix {

namespace platform {
class Preferences;
}

// Two memories of calls that outlive one event. Terminal: the call has ended; its invites and
// terminal events are ignored for 300 s, also across a restart through the stored copy
// "terminal_suppressed_calls_v1" (call id → milliseconds since the epoch of the mark, at most 256).
// Answered here: this device answered the call; an answered-elsewhere for it is ignored for 25 s.
class CallSuppressionMemory {
public:
  static constexpr const char* kStoredKey = "terminal_suppressed_calls_v1";
  static constexpr std::chrono::milliseconds kTerminalTtl{300'000};
  static constexpr std::chrono::milliseconds kAnsweredHereTtl{25'000};
  static constexpr int kStoredLimit = 256;

  CallSuppressionMemory(platform::Preferences* prefs, Clock& clock) : _prefs(prefs), _clock(clock) {}

  // Marks the call ended in memory at once, then in the stored copy.
  void markTerminal(const QString& callId, const QString& reason);
  bool isTerminalSuppressedSync(const QString& callId);
  // The memory, else the stored copy: a call stored as ended within 300 s comes back into memory.
  bool isTerminalSuppressed(const QString& callId);
  // Takes every call of the stored copy that ended within 300 s into memory, so a replayed event
  // after a restart is dropped by the synchronous gates too. The number restored.
  int restoreStored();

  void markAnsweredHere(const QString& callId, const QString& reason);
  bool isAnsweredHereSuppressed(const QString& callId);

  // The stored copy as it is now (entries of the last 300 s).
  Json storedCopy() const;

private:
  Json _readStored() const;
  void _writeStored(const Json& copy);
  Json _keepRecent(const Json& copy, bool* dropped) const;

  platform::Preferences* _prefs;
  Clock& _clock;
  QHash<QString, int64_t> _terminalUntilMs;      // monotonic
  QHash<QString, int64_t> _answeredHereUntilMs;  // monotonic
};

}  // namespace tamrix
