#pragma once

#include "services/search/local_search_index.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class AccountProfilesService;
class Clock;
class NotesChatService;
class CurrentIdentity;
namespace platform {
class BoxStore;
}

// The window's front of local full-text search over the active account's own index
// (`search_index_v1_<SLOT>`, swapped when the active slot changes, deleted with the account):
// indexing of message texts, message files and call rows, their removal, and the in-chat search.
// Index changes notify `changed()` at most once per turn of the event loop. Code made before it
// reaches it through the window's `SearchServiceBinding`.
class SearchService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kLegacySharedBox = "search_index_v1";
  // Records of an index of the older form moved per turn of the event loop.
  static constexpr int kOlderRecordsPerStep = 100;

  // `store` may be null: the index then lives in memory only.
  SearchService(platform::BoxStore* store, const CurrentIdentity& identity, Clock& clock, QObject* parent = nullptr);
  ~SearchService() override;

  // "search_index_v1_<SLOT>"; none without a slot.
  static std::optional<QString> boxNameFor(const std::optional<QString>& slot);

  // Opens the active slot's index (moving an index of the older form into it a step per turn)
  // and drops the old box shared by every account, whose texts cannot be told apart.
  QCoro::Task<void> initialize();
  QCoro::Task<void> indexMessage(int64_t chatId, QString messageId, QString text, std::optional<QString> senderId,
                                 std::optional<int64_t> timestampMs);
  QCoro::Task<void> indexFile(int64_t chatId, QString documentId, QString fileName, QString mimeType, QString messageId,
                              std::optional<int64_t> timestampMs);
  QCoro::Task<void> indexCall(QString callId, std::optional<int64_t> chatId, QString result, QString summary,
                              std::optional<int64_t> timestampMs, QString title);
  // The note's document: its source chat title and text; a blank joined text indexes nothing.
  QCoro::Task<void> indexNote(QString text, QString noteId, std::optional<int64_t> createdAtMs,
                              std::optional<QString> sourceChatTitle);
  // Keeps the notes of `notes` indexed from now on: every note whose content changed is indexed
  // again and a deleted note's document goes. Null detaches.
  void attachNotesSource(NotesChatService* notes);
  QCoro::Task<void> removeMessage(QString messageId);
  QCoro::Task<void> removeCall(QString callId);
  QCoro::Task<void> clearIndexedCalls();
  std::vector<SearchHit> searchInChat(int64_t chatId, const QString& query) const;

  // Deletes a removed account's index from disk (the active one is replaced by an empty one).
  bool deleteIndexOfSlot(const QString& slot);
  // From now on, every account that `profiles` removes loses its index.
  void followAccountRemovals(AccountProfilesService& profiles);
  void dispose();
  bool isDisposed() const { return _disposed; }

  const LocalSearchIndex& index() const { return *_index; }

Q_SIGNALS:
  void changed();

private:
  void _scheduleNotify();
  void _openIndexForActiveSlot();
  void _syncNotesSnapshot();
  void _detachNotesSource();

  platform::BoxStore* _store;
  const CurrentIdentity& _identity;
  Clock& _clock;
  std::unique_ptr<LocalSearchIndex> _index;
  std::optional<QString> _slot;
  bool _disposed = false;
  bool _initialized = false;
  bool _notifyScheduled = false;
  QMetaObject::Connection _slotConnection;
  QMetaObject::Connection _removalConnection;
  QPointer<NotesChatService> _notesSource;
  QMetaObject::Connection _notesConnection;
  // Note id -> the signature it was last indexed with.
  std::map<QString, QString> _noteSignatures;
};

}  // namespace tamrix
