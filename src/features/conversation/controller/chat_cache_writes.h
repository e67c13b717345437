#pragma once

#include "features/chat/domain/entities/message.h"
#include "logging/leveled_logger.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tamrix {

class LocalCacheService;

// What the open conversation writes into its chat's cached rows: whole messages, edits and
// deletions under every id a cached entry may be stored under, and delivery and read marks. A
// failed write is logged and leaves the cache as it was; none throws.
class ChatCacheWrites {
public:
  ChatCacheWrites(LocalCacheService& cache, int64_t chatId);

  // The message in its cache form, in place of its cached twin or added.
  void persistSnapshot(const Message& message);
  // The edited text on the entry of each id (blank and repeated ids skipped).
  void persistEdit(const QStringList& ids, const QString& text, const QDateTime& editedAt);
  void deleteByIds(const QStringList& ids);
  void persistDelivered(const QString& messageId);
  // Every entry of `senderId` up to `upTo` delivered, and read too with `markRead`; an entry
  // whose time cannot be read is left alone and never stops the others.
  void persistStatusUpTo(const QDateTime& upTo, int64_t senderId, bool markRead);

private:
  LocalCacheService& _cache;
  const int64_t _chatId;
  LeveledLogger _logger{QStringLiteral("ChatController")};
};

}  // namespace tamrix
