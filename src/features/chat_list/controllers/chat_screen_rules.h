#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_entry.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "models/date_range.h"
#include "services/call_events/call_invite.h"

#include <QDateTime>
#include <QRgb>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// What sets a status chip apart; the row view picks the icon.
enum class ChatStatusChipKind { channel, notification, externalChannel, folder, pinned, muted };

struct ChatStatusChip {
  ChatStatusChipKind kind = ChatStatusChipKind::channel;
  QString label;
  bool operator==(const ChatStatusChip&) const = default;
};

// The running call of a row as its pill shows it.
struct ChatCallPill {
  bool video = false;
  QString label;
  bool operator==(const ChatCallPill&) const = default;
};

// What the chat list decides for one row beyond its view model: the group-like test, the
// Telegram colours, the chips, the call pill and the member strip.
struct ChatRowDecision {
  bool groupLike = false;
  bool telegram = false;
  QRgb accent = 0xFF00D9FF;
  std::pair<QRgb, QRgb> badgeGradient{0xFF00D9FF, 0xFF8A2BE2};
  std::vector<ChatStatusChip> chips;
  std::optional<ChatCallPill> pill;
  bool memberAvatars = false;
  bool operator==(const ChatRowDecision&) const = default;
};

// The narrowing of the rows by the archive view, the selected folder, the header's search text
// and its date range.
struct ChatListFilter {
  std::optional<int64_t> folderId;
  bool archiveView = false;
  QString searchQuery;
  std::optional<DateRange> dateRange;
};

// Where a choice of the standalone page's navigation bar leads: a location, or the call screen.
struct ChatNavTarget {
  std::optional<QString> location;
  bool callScreen = false;
  bool operator==(const ChatNavTarget&) const = default;
};

// One choice of the folder mute sheet.
struct FolderMuteChoice {
  QString label;
  int64_t seconds = 0;
};

// The chat list tab's rules as pure functions: filters, the notes chat, the row decisions, the
// call a pill joins, invites and folders, and the sizes of the adaptive sheet.
class ChatScreenRules {
public:
  // The notes chat's id until the server's notes chat is known.
  static constexpr int64_t kDefaultNotesChatId = -900001;
  static constexpr int64_t kOpenGuardMs = 900;
  static constexpr QRgb kTelegramAccent = 0xFF53D6B6;
  static constexpr QRgb kTelegramBadgeEnd = 0xFF1F9FAE;
  static constexpr QRgb kAccent = 0xFF00D9FF;
  static constexpr QRgb kBadgeEnd = 0xFF8A2BE2;

  ChatScreenRules() = delete;

  // --- filters ---------------------------------------------------------------------------------
  // `last_message_at`, else `updated_at`, of the raw chat map; an ISO 8601 text, else none.
  static std::optional<QDateTime> activityTimestamp(const Json& chat);
  // Neither before the first day's local midnight nor after 23:59:59.999 of the last day.
  static bool inDateRange(const QDateTime& time, const DateRange& range);
  // The positions of the list's entries that pass, in their order: `row` gives the row of a
  // position, and is asked only when the search text or the date range needs what only a row holds.
  static std::vector<size_t> filterChats(const std::vector<ChatListEntry>& entries, const ChatListFilter& filter,
                                         const std::function<const ChatListItemVM*(size_t position)>& row);
  static bool hasArchived(const std::vector<ChatListEntry>& entries);

  // --- the notes chat --------------------------------------------------------------------------
  static bool isNotesChatItem(const ChatListItemVM& row, int64_t notesChatId);
  // Whether an entry is the notes chat; `row` is asked only for a chat of at most one member
  // without its own title, whose title is the row's.
  static bool isNotesChatEntry(const ChatListEntry& entry, int64_t notesChatId,
                               const std::function<const ChatListItemVM*()>& row);
  // The positions kept: all while notes are visible, else those that are not the notes chat.
  static std::vector<size_t> withVirtualChats(const std::vector<ChatListEntry>& entries,
                                              const std::vector<size_t>& positions, bool notesVisible,
                                              int64_t notesChatId,
                                              const std::function<const ChatListItemVM*(size_t position)>& row);

  // --- rows ------------------------------------------------------------------------------------
  static bool isGroupLikeChatType(const QString& type);
  static bool isTelegramChannel(const ChatListItemVM& row);
  static std::optional<QString> chatTypeChipLabel(const ChatListItemVM& row);
  static std::vector<ChatStatusChip> statusChips(const ChatListItemVM& row, const QDateTime& now);
  static bool isChatMuted(const ChatListItemVM& row, const QDateTime& now);
  static std::optional<ChatCallPill> callPill(const std::optional<Json>& activeCall);
  static ChatRowDecision decide(const ChatListItemVM& row, const QDateTime& now);

  // --- joining a running call ------------------------------------------------------------------
  // The owning server's host name from the call map's six keys; none for a blank or unreadable one.
  static std::optional<QString> ownerHost(const Json& call);
  // The invite a tap on the pill accepts; `members` is the raw `members` value of the chat.
  static CallInvite joinInvite(const Json& call, int64_t chatId, const Json& members, const QString& chatTitle,
                               const QString& chatType, const QDateTime& now);

  // --- invites ---------------------------------------------------------------------------------
  static int64_t inviteChatId(const Json& invite);
  static QString inviterName(const Json& invite);
  static std::optional<QString> inviterSlot(const Json& invite);
  static std::optional<QString> inviterAvatar(const Json& invite);

  // --- folders ---------------------------------------------------------------------------------
  // The folder's id as an integer (a number or a numeric text); none when it has none.
  static std::optional<int64_t> folderIdOf(const Json& folder);
  static QString folderName(const Json& folder);
  static std::vector<size_t> folderChats(const std::vector<ChatListItemVM>& rows, int64_t folderId);
  static std::vector<size_t> folderChats(const std::vector<ChatListEntry>& entries, int64_t folderId);
  // At least one row, every row muted.
  static bool isFolderMuted(const std::vector<ChatListItemVM>& rows, int64_t folderId, const QDateTime& now);
  // The rows outside the folder, in list order.
  static std::vector<size_t> addCandidates(const std::vector<ChatListItemVM>& rows, int64_t folderId);
  static const std::vector<FolderMuteChoice>& muteChoices();

  // --- the page --------------------------------------------------------------------------------
  // The open conversation's location is this chat's ("/chat/<id>" or below it).
  static bool isChatLocation(const QString& path, int64_t chatId);
  static ChatNavTarget navTarget(int index, bool splitLayout);
  // The centred dialog's box on a desktop: clamp(width − 32, 360, maxWidth) by
  // clamp(heightFactor × height, 320, height − 24); a window too short for 320 gets height − 24.
  static QSize adaptiveSheetSize(const QSize& window, double heightFactor, int maxWidth);
  static double sheetBarrierAlpha(bool dark) { return dark ? 0.55 : 0.25; }
};

}  // namespace tamrix
