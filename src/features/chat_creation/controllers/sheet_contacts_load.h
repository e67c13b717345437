#pragma once

#include "core/json.h"
#include "features/chat_creation/controllers/chat_participant_entry.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The contacts a creation sheet offers: loaded at start and on "Повторить загрузку контактов",
// as contact maps and as picker entries (those without an account id left out, order kept).
// With a sync, the book as it is shows first and the load goes on until the service's list has
// been fetched and the book read again, so that a fresh account's contacts appear without
// reopening the sheet. After `close` a late answer changes nothing.
class SheetContactsLoad : public QObject {
  Q_OBJECT
public:
  using Loader = std::function<QCoro::Task<std::vector<Json>>()>;
  using Sync = std::function<QCoro::Task<void>()>;

  explicit SheetContactsLoad(Loader loader, Sync sync = {}, QObject* parent = nullptr);

  QCoro::Task<void> load();
  void close() { _closed = true; }

  const std::vector<Json>& contacts() const { return _contacts; }
  const std::vector<ChatParticipantEntry>& entries() const { return _entries; }
  bool isLoading() const { return _loading; }
  const std::optional<QString>& loadError() const { return _error; }
  // The picker's empty text: the failure's, the loading one, else `noContacts`.
  QString emptyText(const QString& noContacts) const;
  // The line over the picker while a load runs.
  std::optional<QString> loadingLine() const;

Q_SIGNALS:
  void changed();

private:
  void _set(std::vector<Json> contacts);

  Loader _loader;
  Sync _sync;
  std::vector<Json> _contacts;
  std::vector<ChatParticipantEntry> _entries;
  bool _loading = true;
  std::optional<QString> _error;
  bool _closed = false;
};

}  // namespace tamrix
