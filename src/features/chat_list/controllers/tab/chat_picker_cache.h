#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

class ChatListLoader;
class Clock;

// What a picker row's avatar shows: the URL and the user whose avatar updates refresh it.
struct PickerAvatarInfo {
  std::optional<QString> avatarUrl;
  std::optional<QString> userId;
  bool operator==(const PickerAvatarInfo&) const = default;
};

// The chat list every chat picker of the process shows, kept per account slot: a picker opened
// again soon, or warmed up right before it opens, shows the list at once. A switch of account or a
// sign-out clears it, so one account's chats are never offered to another.
class ChatPickerCache {
public:
  static constexpr std::chrono::milliseconds kFreshFor{35'000};

  explicit ChatPickerCache(Clock& clock);
  // The process's one cache, on the system clock.
  static ChatPickerCache& shared();

  // Stored for `slot` at most 35 s ago (exactly 35 s still counts).
  bool isFresh(const QString& slot) const;
  // The fresh list of `slot`, else nothing.
  std::optional<QList<Json>> fresh(const QString& slot) const;
  // Fills the cache of `slot` from `chats` unless it is fresh; never fails.
  QCoro::Task<void> warmup(const ChatListLoader* chats, QString slot);
  // The list to show: the fresh one, else a load from `chats`; empty when the load failed or was
  // malformed (the cache then keeps what it had).
  QCoro::Task<QList<Json>> load(const ChatListLoader* chats, QString slot);
  void clear() { _entries.clear(); }

  // The avatar of a picker row: a direct chat's other member (its own URL, else the avatar map by
  // slot, else by user id), else the chat's own `avatar_url`.
  static PickerAvatarInfo resolvePickerAvatar(const Json& chat, const std::optional<QString>& currentSlotId,
                                              const std::optional<QString>& currentUserId,
                                              const QHash<QString, QString>& avatarMap);

private:
  static QCoro::Task<std::optional<QList<Json>>> _fetch(ChatPickerCache* self, const ChatListLoader* chats,
                                                        QString slot);

  struct Entry {
    QList<Json> chats;
    int64_t storedAtMs = 0;
  };
  Clock& _clock;
  std::map<QString, Entry> _entries;
};

}  // namespace tamrix
