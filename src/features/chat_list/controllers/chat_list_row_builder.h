#pragma once

#include "core/json.h"
#include "core/local_time_offsets.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "services/chat/chat_name_helper.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tamrix {

class ChatListBadges;
class ChatListFolders;
class ChatListServer;
class ChatListUnread;
class Clock;
class ContactsService;
class CurrentIdentity;

// Builds a chat's row from its map and what the list knows beside it (the contact book, the
// badges, the folders, the unread counters), and keeps each chat's title stable: a title of a
// lower quality than the one shown (a placeholder while names arrive) never replaces it, and
// during the first seconds of a start none changes at all.
class ChatListRowBuilder {
public:
  struct Parts {
    const CurrentIdentity& identity;
    ContactsService& contacts;
    Clock& clock;
    const ChatListServer& server;
    const ChatListBadges& badges;
    const ChatListFolders& folders;
    const ChatListUnread& unread;
  };
  struct Ports {
    // The stable preview a map brings is taken too, whenever a row is built.
    std::function<void(const Json& chat)> hydratePreview;
  };

  ChatListRowBuilder(Parts parts, Ports ports);

  // The row of `chat`, for the user `currentUserId` of the slot `currentSlotId`; writes the chat's
  // stable title (`ui_cached_title`) into the map.
  ChatListItemVM build(Json& chat, const std::optional<QString>& currentUserId,
                       const std::optional<QString>& currentSlotId);
  // The same for the signed-in user.
  ChatListItemVM build(Json& chat);
  // "H:MM" within a day of now, else "D/M", in the zone's time.
  QString formatTime(const QDateTime& time);
  // When the time label of the chat's row turns from the hour to the date (UTC ms since the
  // epoch): a whole day after its time, while that is still to come.
  std::optional<int64_t> labelTurnsAt(const Json& chat) const;
  // Every row is about to be built again: the zone is read again.
  void refreshZone() { _offsets.refresh(); }

  // How good a title is: 0 a placeholder, 1 a slot id, 2 a name of the chat, 3 a contact's name.
  int titleQualityRank(const QString& title, const Json& chat, const ChatNameHelper::ContactsMap& names,
                       const std::optional<QString>& currentSlotId, const std::optional<QString>& currentUserId) const;
  // The stable title (and its quality) a stored map brings, unless the chat has one already.
  void hydrateTitle(const Json& chat);
  std::optional<QString> stableTitle(int64_t chatId) const;
  std::optional<int> stableTitleQuality(int64_t chatId) const;
  // How often a shown title changed to another.
  int titleFlips() const { return _titleFlips; }

  // The contact book's names the titles read.
  const ChatNameHelper::ContactsMap& contactNames() const { return _contactNames; }
  void setContactNames(ChatNameHelper::ContactsMap names) { _contactNames = std::move(names); }

  // The first seconds of a start, during which no title or preview changes.
  void startStartupFreeze();
  bool startupFreezeActive() const;
  void endStartupFreeze() { _freezeUntilMs.reset(); }

  // The picture of a chat or a member map, resolved against the server.
  static std::optional<QString> avatarRef(const Json& map, const QString& baseUrl);

  // Titles forgotten (an account switch, a disposed list).
  void reset();

private:
  QString resolveStableTitle(Json& chat, int64_t chatId, const ChatNameHelper::ContactsMap& names,
                             const std::optional<QString>& currentSlotId, const std::optional<QString>& currentUserId,
                             const QString& candidate);
  std::optional<QString> currentUserIdText() const;
  // The time a row's label shows: the last message's, else the chat's activity.
  static const Json* labelTimeOf(const Json& chat);

  Parts _parts;
  Ports _ports;
  ChatNameHelper::ContactsMap _contactNames;
  std::map<int64_t, QString> _stableTitles;
  std::map<int64_t, int> _stableTitleQuality;
  int _titleFlips = 0;
  std::optional<int64_t> _freezeUntilMs;
  // The zone's offsets the rows' time labels are made with; read again at each rebuild.
  LocalTimeOffsets _offsets;
};

}  // namespace tamrix
