#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

class Clock;
class CurrentIdentity;

// The first body sent for each chat and client message id, kept for 20 minutes: a repeated send
// posts exactly that body again (its nonce included), so the server never sees two bodies for one
// client message id and never refuses the repeat as a conflict (409).
//
// The account has one: every send goes through it, whichever part of the program sent first (a
// conversation, a voice, a share, the call panel, the notes, the offline queue) and whichever sends
// again, and a conversation closed and opened again finds the body of its first send. Given the
// identity, bodies are kept under the active account slot: nothing is kept without one, and
// everything goes when the slot changes (an account switch, a sign-out), so no account posts
// another's body.
class IdempotentPayloadMemory : public QObject {
  Q_OBJECT
public:
  static constexpr int64_t kLifetimeSeconds = 1200;

  enum class Outcome {
    notRemembered,    // no client message id (or no signed-in account): sent as it is
    stored,           // first body for the id
    reusedSame,       // a repeat whose new body had the same signature
    reusedDifferent,  // a repeat whose new body differed; the first body is sent anyway
  };
  struct Decision {
    Json body;  // what to post
    Outcome outcome = Outcome::notRemembered;
    QString clientMessageId;
  };

  // Without `identity` the bodies are kept for every account alike.
  explicit IdempotentPayloadMemory(Clock& clock, const CurrentIdentity* identity = nullptr, QObject* parent = nullptr);

  // The body to post for `body` in `chatId`; remembers it when it is the first for its id.
  Decision reuseOrRemember(const Json& body, int64_t chatId);
  void clear() { _entries.clear(); }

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
  // The key's account part: the active slot, "" without an identity; none when signed out.
  std::optional<QString> _scope() const;

  Clock& _clock;
  bool _scoped = false;
  QPointer<const CurrentIdentity> _identity;  // gone: signed out
  std::map<QString, Entry> _entries;
};

}  // namespace tamrix
