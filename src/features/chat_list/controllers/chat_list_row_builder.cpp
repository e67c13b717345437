/*
 * Builds the row a chat shows in the list from the chat's map, filling gaps from contacts, badges,
 * folders and the unread counter. A build first takes over the title and preview stored in the
 * map, then works out the peer or the member previews, the encryption badge, the title, the last
 * message's state and the time label. Titles are remembered per chat with a quality rank, so a
 * poorer name does not replace a better one between builds. The chosen title is written back into
 * the map, so building a row changes the chat it is given.
 */
#include "features/chat_list/controllers/chat_list_row_builder.h"

#include "core/clock.h"
#include "features/chat_list/controllers/chat_list_badges.h"
#include "features/chat_list/controllers/chat_list_folders.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "features/chat_list/controllers/chat_list_unread.h"
#include "features/chat_list/data/chat_list_server.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/current_identity.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"
#include "utils/safe_text.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

std::optional<QString> builderText(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::textForm(mapread::firstPresent(map, keys));
}

// A key whose value is no number is passed over and the next one is tried: `user_id` "abc" with
// `id` 7 gives 7.
std::optional<int64_t> builderIntOf(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* v = mapread::present(map, key)) {
      if (auto n = safeInt(*v)) return n;
    }
  }
  return std::nullopt;
}

// The member's user id as text for the title rules (`user_id`, else `id`), trimmed.
QString memberUserIdText(const Json& member) {
  return builderText(member, {"user_id", "id"}).value_or(QString()).trimmed();
}
QString memberSlotText(const Json& member) {
  return builderText(member, {"slot_id", "slotId"}).value_or(QString()).trimmed();
}

constexpr int64_t kStartupFreezeMs = 3000;
constexpr int64_t kDayMs = 86'400'000LL;

}  // namespace

ChatListRowBuilder::ChatListRowBuilder(Parts parts, Ports ports) : _parts(parts), _ports(std::move(ports)) {}

// The id is given as text because the title rules compare it with the text form of the members'
// ids.
std::optional<QString> ChatListRowBuilder::currentUserIdText() const {
  const std::optional<int64_t> id = _parts.identity.currentUserId();
  if (!id) return std::nullopt;
  return QString::number(*id);
}

// The user's id and slot are looked up for this one row; the longer `build` takes them as
// arguments, so a loop over many chats can look them up once.
ChatListItemVM ChatListRowBuilder::build(Json& chat) {
  return build(chat, currentUserIdText(), _parts.identity.activeSlotId());
}

std::optional<QString> ChatListRowBuilder::stableTitle(int64_t chatId) const {
  const auto it = _stableTitles.find(chatId);
  return it == _stableTitles.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<int> ChatListRowBuilder::stableTitleQuality(int64_t chatId) const {
  const auto it = _stableTitleQuality.find(chatId);
  return it == _stableTitleQuality.end() ? std::nullopt : std::optional<int>(it->second);
}

// The end is kept on the monotonic clock, so a change of the system time neither stretches nor
// cuts the 3 s in which remembered titles stay fixed.
void ChatListRowBuilder::startStartupFreeze() { _freezeUntilMs = _parts.clock.monotonicMs() + kStartupFreezeMs; }

bool ChatListRowBuilder::startupFreezeActive() const {
  return _freezeUntilMs && _parts.clock.monotonicMs() < *_freezeUntilMs;
}

// The names belong to one session and are dropped together with their ranks: a rank left behind
// would be compared with a title that is gone. The end of the freeze is not touched.
void ChatListRowBuilder::reset() {
  _stableTitles.clear();
  _stableTitleQuality.clear();
  _contactNames.clear();
}

// The last message's own time comes before the times of the chat. `labelTurnsAt` and the label
// itself both read it from here, so the moment of the switch fits the text shown. The pointer
// leads into `chat` and lasts no longer than that map stays unchanged.
const Json* ChatListRowBuilder::labelTimeOf(const Json& chat) {
  const Json* last = mapread::present(chat, "last_message");
  const Json* time = nullptr;
  if (last && last->is_object()) time = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
  return time ? time : mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
}

// None means that no switch is ahead: there is no readable time, or the label already shows the
// date. At exactly 86400000 ms of age the result is none, and `formatTime` counts one day at that
// same moment.
std::optional<int64_t> ChatListRowBuilder::labelTurnsAt(const Json& chat) const {
  const std::optional<QDateTime> parsed = ChatListStore::parsedInstant(labelTimeOf(chat));
  if (!parsed) return std::nullopt;
  // The label shows the hour while less than a whole day has passed since the time.
  const int64_t turns = parsed->toMSecsSinceEpoch() + kDayMs;
  if (turns <= _parts.clock.nowUtc().toMSecsSinceEpoch()) return std::nullopt;
  return turns;
}

// Days are elapsed spans of 24 hours, not calendar days: a message of 23:50 seen at 00:10 still
// shows "23:50". A time slightly ahead of the clock also shows the hour. Hours and dates are not
// padded, minutes are: "9:05", "3/11".
QString ChatListRowBuilder::formatTime(const QDateTime& time) {
  const int64_t nowMs = _parts.clock.nowUtc().toMSecsSinceEpoch();
  const int64_t days = (nowMs - time.toMSecsSinceEpoch()) / kDayMs;
  const QDateTime local = _offsets.toLocal(time.toMSecsSinceEpoch());
  if (days < 1) {
    return QString::number(local.time().hour()) + QLatin1Char(':') +
           QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'));
  }
  return QString::number(local.date().day()) + QLatin1Char('/') + QString::number(local.date().month());
}

// --- stable titles -----------------------------------------------------------------------------

int ChatListRowBuilder::titleQualityRank(const QString& title, const Json& chat,
                                         const ChatNameHelper::ContactsMap& names,
                                         const std::optional<QString>& currentSlotId,
                                         const std::optional<QString>& currentUserId) const {
  // The ranks go from 0 for an empty or generic title, through 1 for a bare slot id and 2 for a
  // name from the chat itself or of unknown origin, to 3 for a name from the contacts.
  const QString t = title.trimmed();
  if (t.isEmpty() || t == QStringLiteral("Личный чат") || t == QStringLiteral("Групповой чат") ||
      t == QStringLiteral("Пользователь"))
    return 0;
  const Json* members = mapread::present(chat, "members");
  if (!members || !members->is_array()) return 2;
  // The first member that matches decides, and within a member the contact name is tried before
  // the display name. The user is skipped, so the user's own name does not raise the rank.
  for (const Json& m : *members) {
    if (!m.is_object()) continue;
    const QString userId = memberUserIdText(m);
    const QString slot = memberSlotText(m);
    // The member is the user: by id first, then by slot.
    if (currentUserId && userId == *currentUserId) continue;
    if (currentSlotId && !slot.isEmpty() && slot.toUpper() == currentSlotId->toUpper()) continue;
    if (!slot.isEmpty() && names.value(slot.toUpper()) == t && names.contains(slot.toUpper())) return 3;
    if (!userId.isEmpty() && names.contains(userId.toUpper()) && names.value(userId.toUpper()) == t) return 3;
    if (builderText(m, {"display_name", "displayName", "name"}).value_or(QString()).trimmed() == t) return 2;
    if (!slot.isEmpty() && slot == t) return 1;
  }
  return 2;
}

// Decides between the new candidate and the remembered title. An empty candidate gives the
// remembered one and leaves the map as it is; otherwise the outcome is also written into `chat`,
// where `hydrateTitle` finds it in a later build.
QString ChatListRowBuilder::resolveStableTitle(Json& chat, int64_t chatId, const ChatNameHelper::ContactsMap& names,
                                               const std::optional<QString>& currentSlotId,
                                               const std::optional<QString>& currentUserId, const QString& candidate) {
  const QString sanitized = SafeText::sanitize(candidate);
  const QString t = sanitized.trimmed();
  const auto cached = _stableTitles.find(chatId);
  if (t.isEmpty()) return cached != _stableTitles.end() ? cached->second : sanitized;
  const int rank = titleQualityRank(t, chat, names, currentSlotId, currentUserId);
  const auto cachedRank = _stableTitleQuality.find(chatId);
  const int oldRank = cachedRank == _stableTitleQuality.end() ? -1 : cachedRank->second;
  int stored = 0;
  if (cached != _stableTitles.end() && !cached->second.isEmpty()) {
    // The remembered title stays during the startup freeze or when the candidate ranks lower: rank
    // 3 is not replaced by rank 2. An equal rank does replace it, so a renamed contact comes
    // through once the freeze is over.
    if (startupFreezeActive() || rank < oldRank) {
      chat["ui_cached_title"] = toStd(cached->second);
      chat["ui_cached_title_quality"] = oldRank;
      return cached->second;
    }
    if (cached->second != t) ++_titleFlips;
    _stableTitles[chatId] = t;
    _stableTitleQuality[chatId] = rank;
    // With nothing remembered, a candidate of rank 0 is shown but not kept, and its quality is
    // written as 0. Keeping it would make the freeze hold a generic title even after a real name
    // arrives.
    stored = rank;
  } else if (rank >= 1) {
    _stableTitles[chatId] = t;
    _stableTitleQuality[chatId] = rank;
    stored = rank;
  }
  chat["ui_cached_title"] = toStd(t);
  chat["ui_cached_title_quality"] = stored;
  return t;
}

// A stored title fills the memory just where there is none, so an older map cannot undo what this
// session has learned. Without a stored quality it counts as 2: a contact name can replace it, a
// bare slot id cannot.
void ChatListRowBuilder::hydrateTitle(const Json& chat) {
  const std::optional<int64_t> id = HeldChat::idOf(chat);
  if (!id) return;
  const QString title = SafeText::sanitize(mapread::textOr(mapread::present(chat, "ui_cached_title")).trimmed());
  if (!title.isEmpty() && !_stableTitles.count(*id)) {
    _stableTitles[*id] = title;
    const Json* quality = mapread::present(chat, "ui_cached_title_quality");
    _stableTitleQuality[*id] = static_cast<int>(quality ? safeInt(*quality).value_or(2) : 2);
  }
}

// An address in the map comes before a file id. None tells the caller to go on to its next source.
std::optional<QString> ChatListRowBuilder::avatarRef(const Json& map, const QString& baseUrl) {
  const FileUrlResolver resolver(baseUrl);
  const Json* url = mapread::firstPresent(map, {"avatar_url", "avatarUrl", "avatar", "group_avatar_url",
                                                "groupAvatarUrl", "chat_avatar_url", "chatAvatarUrl"});
  const QString value = mapread::textOr(url).trimmed();
  if (!value.isEmpty()) return resolver.resolveRelative(value);
  const QString fileId = mapread::textOr(mapread::firstPresent(map, {"avatar_file_id", "avatarFileId", "file_id",
                                                                     "fileId", "uploaded_file_id", "uploadedFileId"}))
                             .trimmed();
  if (!fileId.isEmpty()) {
    const QString download = resolver.buildApiDownloadUrl(fileId);
    if (!download.isEmpty()) return download;
  }
  return std::nullopt;
}

ChatListItemVM ChatListRowBuilder::build(Json& chat, const std::optional<QString>& currentUserId,
                                         const std::optional<QString>& currentSlotId) {
  ChatListItemVM vm;
  vm.chatId = HeldChat::idOf(chat).value_or(0);
  // Both stored texts have to be taken over before the title and `preview_text` are read below, or
  // the first build after a start would begin without them.
  hydrateTitle(chat);
  if (_ports.hydratePreview) _ports.hydratePreview(chat);
  vm.type = builderText(chat, {"type"}).value_or(QStringLiteral("direct"));
  const QString baseUrl = _parts.server.baseUrl();

  // These pointers lead into `chat`. Their last use is in the badge step, before the title step
  // adds keys to the map, and anything needed later is looked up again.
  std::vector<const Json*> members;
  if (const Json* list = mapread::present(chat, "members"); list && list->is_array()) {
    for (const Json& m : *list) {
      if (m.is_object()) members.push_back(&m);
    }
  }
  const QString slotUpper = currentSlotId ? currentSlotId->toUpper() : QString();
  // A match of either id or slot is enough. When the id is missing or differs, the slot still
  // decides, without regard to case.
  auto isUser = [&](const Json& m) {
    const std::optional<int64_t> id = builderIntOf(m, {"user_id", "id", "userId"});
    if (currentUserId && id && QString::number(*id) == *currentUserId) return true;
    const std::optional<QString> slot = builderText(m, {"slot_id", "slotId"});
    return currentSlotId && slot && slot->toUpper() == slotUpper;
  };

  const bool direct = vm.type == QLatin1String("direct");
  if (direct) {
    const Json* peer = nullptr;
    // The peer is the first member who is not the user. A chat that holds just the user has none
    // and keeps the peer fields unset.
    for (const Json* m : members) {
      if (!isUser(*m)) {
        peer = m;
        break;
      }
    }
    if (peer) {
      vm.peerUserId = builderIntOf(*peer, {"user_id", "id", "userId"});
      vm.peerSlotId = builderText(*peer, {"slot_id", "slotId"});
      vm.peerDisplayName = builderText(*peer, {"display_name", "displayName", "name"});
      const std::optional<Contact> contact =
          vm.peerSlotId ? _parts.contacts.getContact(*vm.peerSlotId) : std::optional<Contact>();
      // The member's own flag wins even when it says offline; the contact is asked next, and the
      // badges last, by user id.
      if (mapread::has(*peer, "is_online") || mapread::has(*peer, "isOnline")) {
        vm.isOnline = mapread::isTrue(*peer, "is_online") || mapread::isTrue(*peer, "isOnline");
      } else if (contact) {
        vm.isOnline = contact->isOnline;
      } else if (vm.peerUserId) {
        vm.isOnline = _parts.badges.onlineState(*vm.peerUserId);
      }
      if (contact && contact->avatarUrl) vm.avatarRef = contact->avatarUrl;
      if (!vm.avatarRef) vm.avatarRef = avatarRef(*peer, baseUrl);
      if (!vm.avatarRef && vm.peerUserId) vm.avatarRef = _parts.badges.avatarOf(*vm.peerUserId);
    }
  } else {
    vm.avatarRef = avatarRef(chat, baseUrl);
    std::vector<Json> previews;
    for (const Json* m : members) {
      // Four previews at most. The user is skipped without being counted, so in a group of five
      // the other four are shown.
      if (previews.size() == 4) break;
      if (isUser(*m)) continue;
      const std::optional<QString> slot = builderText(*m, {"slot_id", "slotId"});
      std::optional<QString> avatar;
      if (slot) {
        if (const std::optional<Contact> contact = _parts.contacts.getContact(*slot)) avatar = contact->avatarUrl;
      }
      if (!avatar) avatar = avatarRef(*m, baseUrl);
      const QString name = ChatNameHelper::resolveParticipantName(
          builderText(*m, {"display_name", "displayName", "name"}), &_contactNames,
          slot.value_or(QStringLiteral("Пользователь")), slot, std::nullopt);
      Json entry = Json::object();
      entry["avatar_url"] = avatar ? Json(toStd(*avatar)) : Json(nullptr);
      entry["name"] = toStd(name);
      previews.push_back(std::move(entry));
    }
    vm.memberPreviews = std::move(previews);
  }

  // Encryption badge: the chat's decided mode, else what is known of the members' keys.
  if (const std::optional<OutgoingEncryptionMode> mode = _parts.badges.encryptionMode(vm.chatId)) {
    switch (*mode) {
      case OutgoingEncryptionMode::e2eLocalVerified:
        vm.encryptionType = ChatEncryptionType::verified;
        break;
      case OutgoingEncryptionMode::e2eServer:
        vm.encryptionType = ChatEncryptionType::server;
        break;
      case OutgoingEncryptionMode::plaintextFallback:
        vm.encryptionType = ChatEncryptionType::fallback;
        break;
      case OutgoingEncryptionMode::encryptionUnavailable:
        vm.encryptionType = ChatEncryptionType::unavailable;
        break;
    }
  } else if (direct) {
    // An unknown key state leaves the badge at its default, while a key known to be unverified
    // gives the server badge. The two must not be mixed up.
    if (const std::optional<bool> verified = vm.peerUserId ? _parts.badges.keyVerified(*vm.peerUserId) : std::nullopt)
      vm.encryptionType = *verified ? ChatEncryptionType::verified : ChatEncryptionType::server;
  } else {
    // Members with an unknown key state are passed over: verified and unknown give verified,
    // verified and unverified give server, and with nothing known the badge keeps its default.
    bool any = false;
    bool all = true;
    for (const Json* m : members) {
      const std::optional<int64_t> id = builderIntOf(*m, {"user_id", "id", "userId"});
      const std::optional<bool> verified = id ? _parts.badges.keyVerified(*id) : std::nullopt;
      if (!verified) continue;
      any = true;
      all = all && *verified;
    }
    if (any) vm.encryptionType = all ? ChatEncryptionType::verified : ChatEncryptionType::server;
  }

  // Only the members' own keys are ever looked up for the title and its rank: a map of those keys
  // alone, not a copy of the whole contact book per row.
  const Json* membersJson = mapread::present(chat, "members");
  const ChatNameHelper::ContactsMap names =
      membersJson ? ChatNameHelper::contactsMapForMembers(_contactNames, *membersJson) : ChatNameHelper::ContactsMap();
  // The candidate is taken from the map as it stands, and `resolveStableTitle` then has the last
  // word, so the title shown may differ from this one.
  const QString candidate = ChatNameHelper::getChatTitle(chat, currentUserId, currentSlotId, &names);
  vm.title = SafeText::sanitize(resolveStableTitle(chat, vm.chatId, names, currentSlotId, currentUserId, candidate));

  vm.preview = SafeText::sanitize(builderText(chat, {"preview_text"}).value_or(QStringLiteral("Нет сообщений")));

  const Json* last = mapread::present(chat, "last_message");
  if (last && last->is_object()) {
    const std::optional<int64_t> sender = builderIntOf(*last, {"sender_id", "user_id", "senderId", "userId"});
    bool own = false;
    // The user's id arrives as text and is read back as a number. If it is no number, the message
    // counts as someone else's and gets neither "Вы" nor a status.
    if (sender && currentUserId) {
      bool ok = false;
      const qlonglong me = currentUserId->toLongLong(&ok);
      own = ok && me == *sender;
    }
    if (vm.type == QLatin1String("group") || vm.type == QLatin1String("channel") ||
        vm.type == QLatin1String("notification") || vm.type == QLatin1String("external_channel")) {
      if (own) {
        vm.senderPrefix = QStringLiteral("Вы");
      } else {
        const QString name = builderText(*last, {"sender_name", "senderName", "sender_full_name", "senderFullName"})
                                 .value_or(QString())
                                 .trimmed();
        // The first word of the sender's name is enough for a prefix: "Night Shift" gives "Night".
        // The name was trimmed, so the first part is not empty.
        if (!name.isEmpty()) vm.senderPrefix = name.split(QLatin1Char(' ')).front();
      }
    }
    if (own) {
      // Read is tested before delivered, because a message can carry both marks and the stronger
      // one is to be shown. An own message with neither mark is shown as sent.
      if (mapread::isTrue(*last, "is_read") || mapread::isTrue(*last, "isRead") || mapread::present(*last, "read_at") ||
          mapread::present(*last, "readAt"))
        vm.lastMessageStatus = MessageDisplayStatus::read;
      else if (mapread::present(*last, "delivered_at") || mapread::present(*last, "deliveredAt"))
        vm.lastMessageStatus = MessageDisplayStatus::delivered;
      else
        vm.lastMessageStatus = MessageDisplayStatus::sent;
    }
  }

  vm.manualUnread = mapread::isTrue(chat, "manual_unread");
  // The counter is given the finished preview, so this has to stay below the step that sets it.
  vm.unreadCount = _parts.unread.countOf(chat, vm.chatId, vm.preview);

  if (const std::optional<QDateTime> parsed = ChatListStore::parsedInstant(labelTimeOf(chat)))
    vm.timeLabel = formatTime(*parsed);

  // The first key that holds an object is taken; a value of another kind under `active_call` does
  // not hide one under `activeCall`.
  for (const char* key : {"active_call", "activeCall"}) {
    const Json* call = mapread::present(chat, key);
    if (call && call->is_object()) {
      vm.activeCall = *call;
      break;
    }
  }
  vm.pinnedAt = ChatListStore::parseChatTimestamp(mapread::present(chat, "pinned_at"));
  vm.mutedUntil = ChatListStore::parseChatTimestamp(mapread::present(chat, "muted_until"));
  vm.archivedAt = ChatListStore::parseChatTimestamp(mapread::present(chat, "archived_at"));
  if (const Json* folder = mapread::present(chat, "folder_id")) vm.folderId = safeInt(*folder);
  // The id stays on the row even when no folder of that id is known, as when the folders are not
  // loaded yet; just the name is left unset.
  if (vm.folderId) {
    if (const std::optional<QString> name = _parts.folders.folderName(*vm.folderId))
      vm.folderName = SafeText::sanitize(*name);
  }
  vm.summary = ChatSummary::fromMap(chat);
  return vm;
}

}  // namespace tamrix
