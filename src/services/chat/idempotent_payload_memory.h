#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

class Clock;

// The first body sent for each chat and client message id, kept for 20 minutes: a repeated send
// posts exactly that body again (its nonce included), so the server never sees two bodies for one
// client message id and never refuses the repeat as a conflict (409).
class IdempotentPayloadMemory {
public:
  static constexpr int64_t kLifetimeSeconds = 1200;

  enum class Outcome {
    notRemembered,    // no client message id: sent as it is
    stored,           // first body for the id
    reusedSame,       // a repeat whose new body had the same signature
    reusedDifferent,  // a repeat whose new body differed; the first body is sent anyway
  };
  struct Decision {
    Json body;  // what to post
    Outcome outcome = Outcome::notRemembered;
    QString clientMessageId;
  };

  explicit IdempotentPayloadMemory(Clock& clock) : _clock(clock) {}

  // The body to post for `body` in `chatId`; remembers it when it is the first for its id.
  Decision reuseOrRemember(const Json& body, int64_t chatId);

  // The body's `client_message_id` as text, trimmed; none when absent or blank.
  static std::optional<QString> clientMessageIdOf(const Json& body);
  // Maps with their keys in ascending UTF-16 order at every depth; lists keep their order.
  static Json canonicalForm(const Json& value);
  // The compact JSON text of the canonical form.
  static QString signature(const Json& body);

  size_t size() const { return _entries.size(); }

private:
  struct Entry {
    Json body;
    QString signature;
    QDateTime storedAt;
  };
  Clock& _clock;
  std::map<QString, Entry> _entries;
};

}  // namespace tamrix
