/*
 * Keeps the first body sent for an account slot, chat and client message id, and hands it back for
 * every repeat until it expires. One call does the whole path: it reads the id from the body,
 * works out the scope, drops expired entries, then either finds the kept body or stores the new
 * one. The signature plays no part in finding an entry; it tells the caller whether the repeat's
 * own body differed from the kept one.
 */
#include "services/chat/idempotent_payload_memory.h"

#include "core/clock.h"
#include "services/storage/current_identity.h"

#include <algorithm>
#include <vector>

namespace tamrix {

IdempotentPayloadMemory::IdempotentPayloadMemory(Clock& clock, const CurrentIdentity* identity, QObject* parent)
    : QObject(parent), _clock(clock), _scoped(identity != nullptr), _identity(identity) {
  if (identity) connect(identity, &CurrentIdentity::activeSlotChanged, this, [this] { clear(); });
}

// An empty text means no identity was given and the bodies are shared; none means an identity was
// given but is gone or has no usable slot, and then reuseOrRemember keeps nothing. `_scoped` is
// needed because a null `_identity` alone cannot tell these two cases apart.
std::optional<QString> IdempotentPayloadMemory::_scope() const {
  if (!_scoped) return QString();
  if (!_identity) return std::nullopt;
  return CurrentIdentity::normalizeSlotId(_identity->activeSlotId());
}

std::optional<QString> IdempotentPayloadMemory::clientMessageIdOf(const Json& body) {
  if (!body.is_object() || !body.contains("client_message_id")) return std::nullopt;
  const Json& value = body["client_message_id"];
  QString text;
  if (value.is_string()) {
    text = toQString(value.get<std::string>());
  } else if (value.is_null()) {
    return std::nullopt;
  } else {
    // A value that is neither text nor null counts by its JSON text, so the number 42 and the text
    // "42" are the same id.
    text = QString::fromUtf8(dumpJson(value));
  }
  text = text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

Json IdempotentPayloadMemory::canonicalForm(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<QString, const Json*>> items;
    for (const auto& [key, item] : value.items()) items.emplace_back(toQString(key), &item);
    // QString compares by UTF-16 code units, which is the order the signature is defined in.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, item] : items) out[toStd(key)] = canonicalForm(*item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(canonicalForm(item));
    return out;
  }
  return value;
}

QString IdempotentPayloadMemory::signature(const Json& body) {
  return QString::fromUtf8(dumpJson(canonicalForm(body)));
}

IdempotentPayloadMemory::Decision IdempotentPayloadMemory::reuseOrRemember(const Json& body, int64_t chatId) {
  const auto clientId = clientMessageIdOf(body);
  if (!clientId) return {body, Outcome::notRemembered, {}};
  const std::optional<QString> scope = _scope();
  if (!scope) return {body, Outcome::notRemembered, *clientId};
  const QDateTime now = _clock.nowUtc();
  for (auto it = _entries.begin(); it != _entries.end();) {
    // An entry exactly 1,200,000 ms old is still used; one millisecond later it is dropped. A
    // repeat does not renew storedAt, so the lifetime runs from the first send.
    if (it->second.storedAt.msecsTo(now) > kLifetimeSeconds * 1000) {
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
  // Slot "A", chat 7 and id "x" give "A:7:x"; without an identity the key is ":7:x".
  const QString key = *scope + QLatin1Char(':') + QString::number(chatId) + QLatin1Char(':') + *clientId;
  const QString newSignature = signature(body);
  auto found = _entries.find(key);
  if (found != _entries.end()) {
    const Outcome outcome = found->second.signature == newSignature ? Outcome::reusedSame : Outcome::reusedDifferent;
    return {found->second.body, outcome, *clientId};
  }
  _entries.emplace(key, Entry{body, newSignature, now});
  return {body, Outcome::stored, *clientId};
}

}  // namespace tamrix
