/*
 * Keeps encrypted bodies in memory under a key of slot, chat and trimmed client message id.
 * remember stores a body once and bodyFor returns it; both drop expired entries first, so no timer
 * is needed. A slot change empties the map.
 */
#include "services/chat/outgoing_body_memory.h"

#include "core/clock.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/storage/current_identity.h"

namespace tamrix {

OutgoingBodyMemory::OutgoingBodyMemory(const CurrentIdentity& identity, Clock& clock, QObject* parent)
    : QObject(parent), _identity(identity), _clock(clock) {
  connect(&identity, &CurrentIdentity::activeSlotChanged, this, [this] { clear(); });
}

std::optional<QString> OutgoingBodyMemory::_key(int64_t chatId, const QString& clientMessageId) const {
  const auto slot = CurrentIdentity::normalizeSlotId(_identity.activeSlotId());
  const QString clientId = clientMessageId.trimmed();
  // Without a slot or with a blank id there is no key: bodyFor then finds nothing and remember
  // stores nothing.
  if (!slot || clientId.isEmpty()) return std::nullopt;
  return *slot + QLatin1Char(':') + QString::number(chatId) + QLatin1Char(':') + clientId;
}

void OutgoingBodyMemory::_prune() {
  const QDateTime now = _clock.nowUtc();
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (it->second.storedAt.msecsTo(now) > kLifetimeSeconds * 1000)
      it = _entries.erase(it);
    else
      ++it;
  }
}

std::optional<Json> OutgoingBodyMemory::bodyFor(int64_t chatId, const QString& clientMessageId) {
  _prune();
  const auto key = _key(chatId, clientMessageId);
  if (!key) return std::nullopt;
  const auto found = _entries.find(*key);
  if (found == _entries.end()) return std::nullopt;
  return found->second.body;
}

void OutgoingBodyMemory::remember(int64_t chatId, const Json& body) {
  // Only the boolean true passes; a missing key, the text "true" or the number 1 leaves the body
  // unkept.
  if (!body.is_object() || body.value("encrypted", Json()) != Json(true)) return;
  const auto clientId = IdempotentPayloadMemory::clientMessageIdOf(body);
  if (!clientId) return;
  _prune();
  const auto key = _key(chatId, *clientId);
  // The first body stays, and a repeat does not renew its time.
  if (!key || _entries.count(*key)) return;
  _entries.emplace(*key, Entry{body, _clock.nowUtc()});
}

}  // namespace tamrix
