#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// What an entry of a chat row's menu (or of the notes chat's menu) does.
enum class ChatMenuAction {
  chatInfo,
  separateWindow,
  togglePinned,
  mute,
  toggleManualUnread,
  preview,
  toggleArchived,
  removeFromFolder,
  addToFolder,
  clearHistory,
  deleteChat,
  openNotes,
  toggleNotesVisible,
};

// The glyph of an entry; the menu's view picks the drawing.
enum class ChatMenuIcon {
  info,
  openInNew,
  pinFilled,
  pinOutlined,
  bellActive,
  bellMuted,
  envelopeCheck,
  envelopeDot,
  eye,
  eyeOff,
  unarchive,
  archive,
  folderOff,
  folder,
  sweep,
  bin,
  chat,
  hourglass,
  clock,
  dateRange,
};

// The state of a row as its menu reads it, taken once when the menu opens.
struct ChatMenuFlags {
  bool pinned = false;
  bool muted = false;
  bool archived = false;
  bool markedUnread = false;
  bool inSelectedFolder = false;
  bool operator==(const ChatMenuFlags&) const = default;
};

struct ChatMenuEntry {
  ChatMenuAction action = ChatMenuAction::chatInfo;
  ChatMenuIcon icon = ChatMenuIcon::info;
  QString label;
  bool destructive = false;
  bool operator==(const ChatMenuEntry&) const = default;
};

// One choice of a chat's mute sheet: muted for `seconds` from the moment the sheet opened.
struct ChatMuteChoice {
  QString label;
  ChatMenuIcon icon = ChatMenuIcon::bellMuted;
  int64_t seconds = 0;
};

// One line of the preview dialog.
struct ChatPreviewLine {
  QString sender;
  QString text;
  bool mine = false;
  bool operator==(const ChatPreviewLine&) const = default;
};

// The rules of a chat row's options menu and of what its entries open, as pure functions.
class ChatOptionsMenuRules {
public:
  static constexpr int kPreviewLimit = 12;

  ChatOptionsMenuRules() = delete;

  // Pinned: a pinned-at time; muted: a muted-until time after `now`; in the selected folder: a
  // folder is selected and it is the row's.
  static ChatMenuFlags flags(const ChatListItemVM& row, const QDateTime& now, std::optional<int64_t> selectedFolderId);
  // The eleven entries of a chat row, "Удалить из папки" only in the selected folder.
  static std::vector<ChatMenuEntry> entries(const ChatMenuFlags& flags);
  static std::vector<ChatMenuEntry> notesEntries(bool notesVisible);

  // "/chat/<id>?title=<title>&type=<type>", title and type each encoded as one URI component.
  static QString separateWindowRoute(int64_t chatId, const QString& title, const QString& type);
  // The second window's launch argument: {"route": <the route above>}.
  static QString separateWindowArgument(int64_t chatId, const QString& title, const QString& type);

  static const std::vector<ChatMuteChoice>& muteChoices();

  // The lines of a messages answer (a list, or a map holding `messages`), in the order given.
  static std::vector<ChatPreviewLine> previewLines(const Json& answer);
  static QString deleteChatText(const QString& title);

  // The profile a tap on a row's avatar opens: a copy of the peer's member map (the first map
  // whose `slot_id` is not the account's, or the first map when the account's slot is unknown)
  // with the avatar (its own, else the row's) written where it is missing; none for a group-like
  // row or one without such a member.
  static std::optional<Json> contactProfile(const ChatListItemVM& row, const std::optional<QString>& accountSlot);

  // The external channel rows (type `external_channel`), in list order, and their captions.
  static std::vector<size_t> externalSources(const std::vector<ChatListItemVM>& rows);
  static QString externalSourceCaption(const ChatListItemVM& row);
};

}  // namespace tamrix
