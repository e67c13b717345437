#include "services/storage/local_cache_service.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_buffered_state.h"
#include "logging/logger.h"

#include <stdexcept>

namespace tamrix {

using platform::Box;

namespace {

LocalCacheService* gInstance = nullptr;

}  // namespace

LocalCacheService::LocalCacheService(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock,
                                     QObject* parent)
    : QObject(parent),
      _store(store),
      _clock(clock),
      _slot(store, identity, clock,
            {.messagesBoxOpened = [this](const QString& name) { _rows.moveListValuesToRows(name); },
             .cleanUpMessages = [this] { _rows.runCleanUpsIfNeeded(); },
             .accountChanged =
                 [this] {
                   _names.reset();
                   _avatars.reset();
                   _namesReadFrom.reset();
                   _dropBufferedListCaches();
                 },
             .loadNames = [this] { loadNamesCache(); },
             .chatListChanged = [this] { Q_EMIT chatListChanged(); }}),
      _rows(_slot) {
  _writePool.setMaxThreadCount(1);
}

LocalCacheService::~LocalCacheService() {
  if (gInstance == this) gInstance = nullptr;
}

LocalCacheService* LocalCacheService::instance() { return gInstance; }

void LocalCacheService::setInstance(LocalCacheService* service) { gInstance = service; }

std::optional<QString> LocalCacheService::normalizeUserId(const std::optional<QString>& id) {
  return LocalCacheSlot::normalizeUserId(id);
}

QString LocalCacheService::scopedKey(const QString& key, const std::optional<QString>& userId) const {
  return _slot.scopedKey(key, userId);
}

void LocalCacheService::_dropBufferedListCaches() { Q_EMIT chatListChanged(); }

void LocalCacheService::initialize() { _slot.initialize(); }

void LocalCacheService::setActiveUserId(const std::optional<QString>& id) { _slot.setActiveUserId(id); }

void LocalCacheService::clearAll() {
  _storedChatList.reset();
  try {
    _dropAllBufferedMessagesStates();
    _dropBufferedListCaches();
    _slot.clearBoxes();
    if (_names) _names->clear();
    if (_avatars) _avatars->clear();
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ LocalCacheService: ошибка очистки кэша"),
                            std::nullopt, QString::fromUtf8(error.what()));
  }
}

}  // namespace tamrix
