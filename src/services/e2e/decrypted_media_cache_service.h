#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <list>
#include <optional>
#include <utility>

namespace tamrix {

class AccountProfilesService;
class ActiveSlot;

// The decrypted bytes of encrypted attachments, kept for a week so that scrolling and reopening do
// not download and decrypt again: the newest 40 in memory, all of them as files. Per account slot:
// the files live in "decrypted-media-cache/<SLOT>/" (owner-only) under the application support
// folder, memory is emptied when the active slot changes, a removed account's folder goes with it,
// and without an active slot nothing is read from or written to disk.
class DecryptedMediaCacheService : public QObject {
  Q_OBJECT
public:
  static constexpr int kMemoryEntries = 40;
  static constexpr int64_t kLifetimeSeconds = 604'800;
  static constexpr const char* kFolder = "decrypted-media-cache";

  // The process-wide instance; `configure` gives it its folder and clock.
  static DecryptedMediaCacheService& instance();

  explicit DecryptedMediaCacheService(QString appSupportDir = {}, Clock& clock = Clock::system(),
                                      QObject* parent = nullptr);

  void configure(QString appSupportDir, Clock& clock);
  // Follows the active slot and removes the folders of removed accounts.
  void attach(ActiveSlot& activeSlot, AccountProfilesService* profiles);
  void setSlot(const std::optional<QString>& slotId);
  const std::optional<QString>& slot() const { return _slot; }

  // SHA-256 hex of "<id>|<url>|<nonce>|<mac>"; no id counts as the empty text.
  static QString buildCacheKey(const std::optional<QString>& id, const QString& url, const QString& nonce,
                               const QString& mac);

  QCoro::Task<std::optional<QByteArray>> get(QString key);
  QCoro::Task<void> put(QString key, QByteArray bytes);
  // Deletes the active slot's files older than 7 days; throws when the folder cannot be listed.
  QCoro::Task<void> pruneExpired();
  // {"count": files, "size": bytes} of the active slot, after a prune; zeros on failure.
  QCoro::Task<Json> getCacheStats();
  QCoro::Task<void> clearCache();
  // Deletes a slot's folder (the account was removed).
  void removeSlot(const QString& slotId);

  // The active slot's folder, created (0700) when missing; empty without a slot.
  QString cacheDir();
  bool pruneScheduled() const { return _pruneScheduled; }

private:
  void _putMemory(const QString& key, const QByteArray& bytes);
  std::optional<QByteArray> _getMemory(const QString& key);
  void _schedulePrune();
  bool _expired(const QString& path) const;
  QString _root() const;

  QString _appSupport;
  Clock* _clock;
  std::optional<QString> _slot;
  std::list<std::pair<QString, QByteArray>> _memory;  // oldest first
  std::optional<QString> _resolvedDir;
  bool _pruneScheduled = false;
  QMetaObject::Connection _slotConnection;
  QMetaObject::Connection _removalConnection;
};

}  // namespace tamrix
