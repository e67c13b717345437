#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

class Clock;
class CurrentIdentity;

// The first encrypted body the active account posted for each chat and client message id, kept
// for the whole process for 20 minutes. A conversation's own send-once memory ends with it, while
// the client message id lives on in the cache and the offline queue: a retry from a reopened
// conversation finds the body here and posts it byte for byte, new nonce or not, so the server
// sees one body per client message id. Only encrypted bodies are kept, so no user text outlives
// the conversation that sent it; a plaintext body is built again the same way. Everything goes
// when the active slot changes (an account switch, a sign-out).
class OutgoingBodyMemory : public QObject {
  Q_OBJECT
public:
  static constexpr int64_t kLifetimeSeconds = 1200;

  OutgoingBodyMemory(const CurrentIdentity& identity, Clock& clock, QObject* parent = nullptr);

  // The body kept for the id in `chatId` under the active slot; none when there is none, when it
  // is older than 20 minutes or without an active slot.
  std::optional<Json> bodyFor(int64_t chatId, const QString& clientMessageId);
  // Keeps `body` when it is encrypted, carries a client message id and is the first for that id.
  void remember(int64_t chatId, const Json& body);
  void clear() { _entries.clear(); }
  size_t size() const { return _entries.size(); }

private:
  struct Entry {
    Json body;
    QDateTime storedAt;
  };
  std::optional<QString> _key(int64_t chatId, const QString& clientMessageId) const;
  void _prune();

  const CurrentIdentity& _identity;
  Clock& _clock;
  std::map<QString, Entry> _entries;
};

}  // namespace tamrix
