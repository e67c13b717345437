#pragma once

#include "core/json.h"
#include "models/share_intent_payload.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class ContactsService;
class LocalCacheService;

// The share target sheet without its widgets: the chats offered (the cached list first, then the
// server's, which wins however late the cache is), the search over their titles, and the chosen
// chat's id. It sends nothing itself.
class ShareTargetSheetState : public QObject {
  Q_OBJECT
public:
  struct Sources {
    // The server's chat list (`GET /chat`), shared with the lists that ask at the same moment;
    // none: the cached list alone.
    std::function<QCoro::Task<Json>()> loadChats;
    // What the chats' picture addresses are resolved against.
    QString apiBase;
    LocalCacheService* cache = nullptr;
    ContactsService* contacts = nullptr;
    std::optional<QString> currentUserId;  // the `id` of the signed-in user, as text
    std::optional<QString> currentSlotId;
  };

  explicit ShareTargetSheetState(Sources sources, QObject* parent = nullptr);

  // The three loads, one after the other without waiting for any.
  void start();

  bool isLoading() const { return _loading; }
  const std::vector<Json>& chats() const { return _chats; }
  // The chats whose title contains the query (case ignored), in the order received.
  std::vector<Json> filteredChats() const;
  // True when the trimmed text changed the query (and the list has to be rebuilt).
  bool setQuery(const QString& text);
  const QString& query() const { return _query; }

  QString titleOf(const Json& chat) const;
  std::optional<QString> avatarUrlOf(const Json& chat) const;
  // The members a group's stacked avatar shows: `name` and resolved `avatar_url`.
  std::vector<Json> groupMembersOf(const Json& chat) const;
  // A group without its own picture but with members shows the stacked avatar.
  static bool showsGroupMedals(const Json& chat);
  // The chat id a tap on `chat` closes the sheet with; none keeps the sheet open.
  static std::optional<int64_t> chosenId(const Json& chat);

  // "Текст • 2 файла"; empty when the payload holds neither.
  static QString payloadSummary(const SharePayload& payload);
  // "1 файл", "3 файла", "5 файлов", "11 файлов".
  static QString filesCount(int count);

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _loadCachedChats();
  QCoro::Task<void> _loadContacts();
  QCoro::Task<void> _loadChats();

  Sources _sources;
  QPointer<LocalCacheService> _cache;
  QPointer<ContactsService> _contacts;
  std::vector<Json> _chats;
  bool _loading = true;
  bool _serverListApplied = false;
  QHash<QString, QString> _contactsMap;
  QString _query;
};

}  // namespace tamrix
