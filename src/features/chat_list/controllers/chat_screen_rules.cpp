#include "features/chat_list/controllers/chat_screen_rules.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QUrl>

#include <algorithm>

namespace tamrix {

namespace {

std::optional<QDateTime> parseIso(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = toQString(value->get_ref<const std::string&>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time;
}

// The first present key's text form; a blank text counts as missing.
std::optional<QString> screenRuleText(const Json& map, std::initializer_list<const char*> keys) {
  const std::optional<QString> text = mapread::textForm(mapread::firstPresent(map, keys));
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

// An integer, or a text that parses as one.
std::optional<int64_t> intOrText(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_string()) {
    bool ok = false;
    const int64_t parsed = toQString(value->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

bool isVideoCall(const Json& call) {
  const Json* media = mapread::present(call, "media");
  if (!media || !media->is_object()) return false;
  const Json* video = mapread::present(*media, "video");
  if (!video) return false;
  if (video->is_boolean()) return video->get<bool>();
  return video->is_string() && video->get_ref<const std::string&>() == "true";
}

}  // namespace

// --- filters -------------------------------------------------------------------------------------

std::optional<QDateTime> ChatScreenRules::activityTimestamp(const Json& chat) {
  const Json* value = mapread::present(chat, "last_message_at");
  if (!value) value = mapread::present(chat, "updated_at");
  return parseIso(value);
}


bool ChatScreenRules::inDateRange(const QDateTime& time, const DateRange& range) {
  const QDateTime start = startOfDay(range.start.toLocalTime());
  const QDateTime end = endOfDay(range.end.toLocalTime());
  return !(time < start) && !(time > end);
}

std::vector<size_t> ChatScreenRules::filterChats(const std::vector<ChatListEntry>& entries,
                                                 const ChatListFilter& filter,
                                                 const std::function<const ChatListItemVM*(size_t)>& row) {
  std::vector<size_t> kept;
  kept.reserve(entries.size());
  // Not trimmed: a search with leading blanks wants those blanks.
  const QString query = filter.searchQuery.toLower();
  // The day bounds once for all rows, as milliseconds.
  int64_t fromMs = 0, toMs = 0;
  if (filter.dateRange) {
    fromMs = startOfDay(filter.dateRange->start.toLocalTime()).toMSecsSinceEpoch();
    toMs = endOfDay(filter.dateRange->end.toLocalTime()).toMSecsSinceEpoch();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const ChatListEntry& entry = entries[i];
    if (filter.archiveView != entry.archived) continue;
    if (filter.folderId && entry.folderId != filter.folderId) continue;
    if (!query.isEmpty() || filter.dateRange) {
      const ChatListItemVM* r = row(i);
      if (!r) continue;
      if (!query.isEmpty() && !r->title.contains(query, Qt::CaseInsensitive) &&
          !r->preview.contains(query, Qt::CaseInsensitive))
        continue;
      if (filter.dateRange && r->summary.activity) {
        const int64_t ms = r->summary.activity->toMSecsSinceEpoch();
        if (ms < fromMs || ms > toMs) continue;
      }
    }
    kept.push_back(i);
  }
  return kept;
}

bool ChatScreenRules::hasArchived(const std::vector<ChatListEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const ChatListEntry& entry) { return entry.archived; });
}

// --- the notes chat ------------------------------------------------------------------------------

bool ChatScreenRules::isNotesChatEntry(const ChatListEntry& entry, int64_t notesChatId,
                                       const std::function<const ChatListItemVM*()>& row) {
  if (entry.chatId == notesChatId) return true;
  if (!entry.fewMembers) return false;
  if (entry.ownTitle) return entry.ownTitle->trimmed() == QStringLiteral("Заметки");
  const ChatListItemVM* r = row();
  return r && r->title.trimmed() == QStringLiteral("Заметки");
}

std::vector<size_t> ChatScreenRules::withVirtualChats(const std::vector<ChatListEntry>& entries,
                                                      const std::vector<size_t>& positions, bool notesVisible,
                                                      int64_t notesChatId,
                                                      const std::function<const ChatListItemVM*(size_t)>& row) {
  if (notesVisible) return positions;
  std::vector<size_t> kept;
  kept.reserve(positions.size());
  for (size_t position : positions) {
    if (!isNotesChatEntry(entries[position], notesChatId, [&] { return row(position); })) kept.push_back(position);
  }
  return kept;
}

bool ChatScreenRules::isNotesChatItem(const ChatListItemVM& row, int64_t notesChatId) {
  if (row.chatId == notesChatId) return true;
  const QString text = row.summary.title.value_or(row.title);
  if (text.trimmed() != QStringLiteral("Заметки")) return false;
  const std::vector<Json>* members = row.summary.members();
  return !(members && members->size() > 1);
}

// --- rows ----------------------------------------------------------------------------------------

bool ChatScreenRules::isGroupLikeChatType(const QString& type) {
  return type == QLatin1String("group") || type == QLatin1String("channel") || type == QLatin1String("notification") ||
         type == QLatin1String("external_channel");
}

bool ChatScreenRules::isTelegramChannel(const ChatListItemVM& row) {
  if (row.type != QLatin1String("external_channel")) return false;
  return row.summary.sourceType.trimmed().toLower() == QLatin1String("telegram");
}

std::optional<QString> ChatScreenRules::chatTypeChipLabel(const ChatListItemVM& row) {
  if (row.type == QLatin1String("channel")) return QStringLiteral("Канал");
  if (row.type == QLatin1String("notification")) return QStringLiteral("Оповещения");
  if (row.type == QLatin1String("external_channel")) {
    // Compared exactly, unlike the accent colour: " Telegram " is an external channel here.
    const bool telegram = row.summary.sourceType == QLatin1String("telegram");
    return telegram ? QStringLiteral("Telegram") : QStringLiteral("Внешний канал");
  }
  return std::nullopt;
}

bool ChatScreenRules::isChatMuted(const ChatListItemVM& row, const QDateTime& now) {
  return row.mutedUntil && *row.mutedUntil > now;
}

std::vector<ChatStatusChip> ChatScreenRules::statusChips(const ChatListItemVM& row, const QDateTime& now) {
  std::vector<ChatStatusChip> chips;
  if (const std::optional<QString> label = chatTypeChipLabel(row)) {
    const ChatStatusChipKind kind = row.type == QLatin1String("channel")        ? ChatStatusChipKind::channel
                                    : row.type == QLatin1String("notification") ? ChatStatusChipKind::notification
                                                                                : ChatStatusChipKind::externalChannel;
    chips.push_back({kind, *label});
  }
  if (row.folderName && !row.folderName->isEmpty()) chips.push_back({ChatStatusChipKind::folder, *row.folderName});
  if (row.pinnedAt) chips.push_back({ChatStatusChipKind::pinned, QStringLiteral("Закреплён")});
  if (isChatMuted(row, now)) chips.push_back({ChatStatusChipKind::muted, QStringLiteral("Уведомления отключены")});
  return chips;
}

std::optional<ChatCallPill> ChatScreenRules::callPill(const std::optional<Json>& activeCall) {
  if (!activeCall || !activeCall->is_object()) return std::nullopt;
  if (mapread::textOr(mapread::present(*activeCall, "call_id")).isEmpty()) return std::nullopt;
  ChatCallPill pill;
  pill.video = isVideoCall(*activeCall);
  const QString status = mapread::textOr(mapread::present(*activeCall, "status"));
  pill.label = status.isEmpty() ? QStringLiteral("Идёт звонок") : QStringLiteral("Звонок: ") + status;
  return pill;
}

ChatRowDecision ChatScreenRules::decide(const ChatListItemVM& row, const QDateTime& now) {
  ChatRowDecision decision;
  decision.groupLike = isGroupLikeChatType(row.type);
  decision.telegram = isTelegramChannel(row);
  if (decision.telegram) {
    decision.accent = kTelegramAccent;
    decision.badgeGradient = {kTelegramAccent, kTelegramBadgeEnd};
  }
  decision.chips = statusChips(row, now);
  decision.pill = callPill(row.activeCall);
  decision.memberAvatars = decision.groupLike;
  return decision;
}

// --- joining a running call ----------------------------------------------------------------------

std::optional<QString> ChatScreenRules::ownerHost(const Json& call) {
  const Json* value = mapread::firstPresent(
      call, {"owner_host", "ownerHost", "origin_host", "originHost", "call_owner_host", "callOwnerHost"});
  const QString text = mapread::textOr(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text);
  if (!url.isValid()) return std::nullopt;
  const QString host = url.host().trimmed();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

CallInvite ChatScreenRules::joinInvite(const Json& call, int64_t chatId, const Json& members, const QString& chatTitle,
                                       const QString& chatType, const QDateTime& now) {
  const std::optional<int64_t> hostId = intOrText(mapread::firstPresent(call, {"created_by", "host_id", "caller_id"}));
  const QString callTypeText = mapread::textOr(mapread::firstPresent(call, {"call_type", "callType", "type"}));
  const bool group = callTypeText == QLatin1String("group") || chatType == QLatin1String("group");

  std::optional<QString> name = screenRuleText(call, {"host_name", "caller_name", "callerName"});
  std::optional<QString> slot = screenRuleText(call, {"host_slot_id", "caller_slot_id", "hostSlotId"});
  std::optional<QString> avatar = screenRuleText(call, {"caller_avatar", "host_avatar", "callerAvatarUrl"});
  if ((!name || !slot || !avatar) && hostId && members.is_array()) {
    for (const Json& member : members) {
      if (!member.is_object()) continue;
      if (intOrText(mapread::firstPresent(member, {"user_id", "id"})) != hostId) continue;
      // Only the first matching member is looked at.
      if (!name) name = screenRuleText(member, {"display_name", "displayName", "name"});
      if (!slot) slot = screenRuleText(member, {"slot_id", "slotId"});
      if (!avatar) avatar = screenRuleText(member, {"avatar_url", "avatarUrl"});
      break;
    }
  }
  if (!name) {
    if (group)
      name = hostId ? QStringLiteral("user-%1").arg(*hostId) : QStringLiteral("Пользователь");
    else
      name = chatTitle;
  }

  Json payload = call.is_object() ? call : Json::object();
  payload["call_type"] = group ? "group" : (callTypeText.isEmpty() ? std::string("direct") : toStd(callTypeText));
  payload["chat_id"] = chatId;
  payload["chat_title"] = toStd(chatTitle);

  CallInvite invite;
  invite.callId = mapread::textOr(mapread::present(call, "call_id"));
  invite.callType = group ? QStringLiteral("group") : QStringLiteral("direct");
  invite.callerAvatarUrl = avatar;
  invite.chatId = chatId;
  invite.chatTitle = chatTitle;
  invite.callerUserId = hostId;
  invite.callerName = *name;
  invite.callerSlotId = slot;
  invite.ownerHost = ownerHost(call);
  invite.rawPayload = std::move(payload);
  invite.withVideo = isVideoCall(call);
  invite.withAudio = true;
  invite.receivedAt = now;
  return invite;
}

// --- invites -------------------------------------------------------------------------------------

int64_t ChatScreenRules::inviteChatId(const Json& invite) {
  const Json* id = mapread::present(invite, "chat_id");
  return id ? safeInt(*id).value_or(0) : 0;
}

QString ChatScreenRules::inviterName(const Json& invite) {
  const Json* inviter = mapread::present(invite, "inviter");
  if (!inviter || !inviter->is_object()) return QStringLiteral("Пользователь");
  for (const char* key : {"display_name", "name", "email"}) {
    const QString text = mapread::textOr(mapread::present(*inviter, key));
    if (!text.isEmpty()) return text;
  }
  return QStringLiteral("Пользователь");
}

std::optional<QString> ChatScreenRules::inviterSlot(const Json& invite) {
  const Json* inviter = mapread::present(invite, "inviter");
  if (!inviter || !inviter->is_object()) return std::nullopt;
  const QString slot = mapread::textOr(mapread::present(*inviter, "slot_id"));
  if (slot.isEmpty()) return std::nullopt;
  return slot;
}

std::optional<QString> ChatScreenRules::inviterAvatar(const Json& invite) {
  const Json* inviter = mapread::present(invite, "inviter");
  if (!inviter || !inviter->is_object()) return std::nullopt;
  return screenRuleText(*inviter, {"avatar_url"});
}

// --- folders -------------------------------------------------------------------------------------

std::optional<int64_t> ChatScreenRules::folderIdOf(const Json& folder) {
  const Json* id = mapread::present(folder, "id");
  return id ? safeInt(*id) : std::nullopt;
}

QString ChatScreenRules::folderName(const Json& folder) {
  const Json* name = mapread::present(folder, "name");
  return name ? mapread::textOr(name) : QStringLiteral("Папка");
}

std::vector<size_t> ChatScreenRules::folderChats(const std::vector<ChatListItemVM>& rows, int64_t folderId) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].folderId == folderId) kept.push_back(i);
  }
  return kept;
}

std::vector<size_t> ChatScreenRules::folderChats(const std::vector<ChatListEntry>& entries, int64_t folderId) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].folderId == folderId) kept.push_back(i);
  }
  return kept;
}

bool ChatScreenRules::isFolderMuted(const std::vector<ChatListItemVM>& rows, int64_t folderId, const QDateTime& now) {
  const std::vector<size_t> chats = folderChats(rows, folderId);
  if (chats.empty()) return false;
  return std::all_of(chats.begin(), chats.end(), [&](size_t i) { return isChatMuted(rows[i], now); });
}

std::vector<size_t> ChatScreenRules::addCandidates(const std::vector<ChatListItemVM>& rows, int64_t folderId) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].folderId != folderId) kept.push_back(i);
  }
  return kept;
}

const std::vector<FolderMuteChoice>& ChatScreenRules::muteChoices() {
  static const std::vector<FolderMuteChoice> choices{{QStringLiteral("На 1 час"), 3600},
                                                     {QStringLiteral("На 8 часов"), 28800},
                                                     {QStringLiteral("На 2 дня"), 172800},
                                                     {QStringLiteral("Пока не включу"), 315360000}};
  return choices;
}

// --- the page ------------------------------------------------------------------------------------

bool ChatScreenRules::isChatLocation(const QString& path, int64_t chatId) {
  const QString own = QStringLiteral("/chat/%1").arg(chatId);
  return path == own || path.startsWith(own + QLatin1Char('/'));
}

ChatNavTarget ChatScreenRules::navTarget(int index, bool splitLayout) {
  switch (index) {
    case 0:
      return {QStringLiteral("/"), false};
    case 1:
      return splitLayout ? ChatNavTarget{QStringLiteral("/?tab=1"), false} : ChatNavTarget{std::nullopt, true};
    case 2:
      return {splitLayout ? QStringLiteral("/?tab=2") : QStringLiteral("/contacts"), false};
    case 3:
      return {QStringLiteral("/settings"), false};
    default:
      return {};
  }
}

QSize ChatScreenRules::adaptiveSheetSize(const QSize& window, double heightFactor, int maxWidth) {
  const int width = std::clamp(window.width() - 32, 360, std::max(360, maxWidth));
  const int highest = std::max(0, window.height() - 24);
  const int lowest = std::min(320, highest);
  const int height = std::clamp(int(heightFactor * window.height()), lowest, highest);
  return {width, height};
}

}  // namespace tamrix
