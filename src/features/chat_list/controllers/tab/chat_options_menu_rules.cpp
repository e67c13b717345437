/*
 * Turns a chat row into what its options menu shows and opens: state flags, ordered entries, and
 * the routes, texts, preview lines and profile behind them. The functions keep no state and call
 * no service; row, time, account slot and JSON answer all come in as arguments, so the same input
 * gives the same result. `flags` boils a row down to five booleans and `entries` picks labels and
 * icons from those alone. Malformed JSON leads to skipped items, fallback texts or an empty
 * result.
 */
#include "features/chat_list/controllers/tab/chat_options_menu_rules.h"

#include "utils/map_readers.h"

#include <QUrl>

namespace tamrix {

namespace {

// One URI component: letters, digits and "-_.!~*'()" stay, everything else is percent-encoded.
QString uriComponent(const QString& text) {
  // Qt keeps letters, digits and "-._~" by itself; the second argument adds the other five
  // characters. The result is pure ASCII, so fromLatin1 loses nothing. "A&B 1" becomes
  // "A%26B%201": an ampersand in a title can't begin a new query parameter.
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

// The first of the keys whose text is not blank.
std::optional<QString> firstText(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    // Trimming serves the test alone; the text is returned with its spaces. A full name of "  " is
    // passed over in favour of the next key.
    const std::optional<QString> text = mapread::textForm(mapread::present(map, key));
    if (text && !text->trimmed().isEmpty()) return text;
  }
  return std::nullopt;
}

}  // namespace

ChatMenuFlags ChatOptionsMenuRules::flags(const ChatListItemVM& row, const QDateTime& now,
                                          std::optional<int64_t> selectedFolderId) {
  ChatMenuFlags flags;
  flags.pinned = row.pinnedAt.has_value();
  // Strictly later: a mute that ends exactly at `now` is already over.
  flags.muted = row.mutedUntil && *row.mutedUntil > now;
  flags.archived = row.archivedAt.has_value();
  flags.markedUnread = row.manualUnread;
  // The first test matters: two empty optionals compare equal, so without it a row in no folder
  // would count as being in the selected one when none is selected.
  flags.inSelectedFolder = selectedFolderId && row.folderId == selectedFolderId;
  return flags;
}

std::vector<ChatMenuEntry> ChatOptionsMenuRules::entries(const ChatMenuFlags& f) {
  std::vector<ChatMenuEntry> list;
  list.push_back({ChatMenuAction::chatInfo, ChatMenuIcon::info, QStringLiteral("Свойства чата")});
  list.push_back({ChatMenuAction::separateWindow, ChatMenuIcon::openInNew, QStringLiteral("Открыть в отдельном окне")});
  // From here on a toggle's label names what a tap will do, not the present state: a pinned row
  // offers "Открепить".
  list.push_back({ChatMenuAction::togglePinned, f.pinned ? ChatMenuIcon::pinFilled : ChatMenuIcon::pinOutlined,
                  f.pinned ? QStringLiteral("Открепить") : QStringLiteral("Закрепить")});
  list.push_back({ChatMenuAction::mute, f.muted ? ChatMenuIcon::bellActive : ChatMenuIcon::bellMuted,
                  f.muted ? QStringLiteral("Включить уведомления") : QStringLiteral("Выключить уведомления")});
  list.push_back(
      {ChatMenuAction::toggleManualUnread, f.markedUnread ? ChatMenuIcon::envelopeCheck : ChatMenuIcon::envelopeDot,
       f.markedUnread ? QStringLiteral("Снять отметку непрочитано") : QStringLiteral("Пометить как непрочитанное")});
  list.push_back({ChatMenuAction::preview, ChatMenuIcon::eye, QStringLiteral("Предпросмотр")});
  list.push_back({ChatMenuAction::toggleArchived, f.archived ? ChatMenuIcon::unarchive : ChatMenuIcon::archive,
                  f.archived ? QStringLiteral("Из архива") : QStringLiteral("В архив")});
  // The one entry that comes and goes, giving eleven entries with it and ten without. Later
  // positions shift, so an entry has to be recognised by its action and not by its index.
  if (f.inSelectedFolder)
    list.push_back({ChatMenuAction::removeFromFolder, ChatMenuIcon::folderOff, QStringLiteral("Удалить из папки")});
  list.push_back({ChatMenuAction::addToFolder, ChatMenuIcon::folder, QStringLiteral("Добавить в папку…")});
  // The trailing `true` sets `destructive`; entries that leave it out take the default false.
  list.push_back({ChatMenuAction::clearHistory, ChatMenuIcon::sweep, QStringLiteral("Очистить историю"), true});
  list.push_back({ChatMenuAction::deleteChat, ChatMenuIcon::bin, QStringLiteral("Удалить чат"), true});
  return list;
}

// Both entries are present in either state; only the second one's icon and label change, naming
// the opposite of the current visibility.
std::vector<ChatMenuEntry> ChatOptionsMenuRules::notesEntries(bool notesVisible) {
  return {
      {ChatMenuAction::openNotes, ChatMenuIcon::chat, QStringLiteral("Открыть заметки")},
      {ChatMenuAction::toggleNotesVisible, notesVisible ? ChatMenuIcon::eyeOff : ChatMenuIcon::eye,
       notesVisible ? QStringLiteral("Скрыть заметки") : QStringLiteral("Показать заметки")},
  };
}

QString ChatOptionsMenuRules::separateWindowRoute(int64_t chatId, const QString& title, const QString& type) {
  // The id is a plain decimal number and needs no encoding. Chat 5 titled "A B" of type "direct"
  // gives "/chat/5?title=A%20B&type=direct".
  return QStringLiteral("/chat/") + QString::number(chatId) + QStringLiteral("?title=") + uriComponent(title) +
         QStringLiteral("&type=") + uriComponent(type);
}

QString ChatOptionsMenuRules::separateWindowArgument(int64_t chatId, const QString& title, const QString& type) {
  Json argument = Json::object();
  // Both texts are percent-encoded by now, so the string put into the JSON is plain ASCII whatever
  // the title holds.
  argument["route"] = toStd(separateWindowRoute(chatId, title, type));
  return toQString(argument.dump());
}

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The seconds are 1 h, 8 × 3600 = 28800, 2 × 86400 = 172800 and 365 × 86400 = 31536000; the
// last choice is thus a long mute with an end, not an endless one.
const std::vector<ChatMuteChoice>& ChatOptionsMenuRules::muteChoices() {
  // The chat's last choice is a year; the folder mute's is ten.
  static const std::vector<ChatMuteChoice> choices{
      {QStringLiteral("На 1 час"), ChatMenuIcon::hourglass, 3600},
      {QStringLiteral("На 8 часов"), ChatMenuIcon::clock, 28800},
      {QStringLiteral("На 2 дня"), ChatMenuIcon::dateRange, 172800},
      {QStringLiteral("Пока не включу"), ChatMenuIcon::bellMuted, 31536000},
  };
  return choices;
}

std::vector<ChatPreviewLine> ChatOptionsMenuRules::previewLines(const Json& answer) {
  const Json* list = answer.is_array() ? &answer : mapread::present(answer, "messages");
  std::vector<ChatPreviewLine> lines;
  // An answer of neither shape yields no lines instead of an error.
  if (!list || !list->is_array()) return lines;
  for (const Json& message : *list) {
    // Items that are not maps are dropped, so a line's index need not match the message's index in
    // the answer.
    if (!message.is_object()) continue;
    ChatPreviewLine line;
    // Read before the sender, whose fallback depends on it: "Вы" for one's own message,
    // "Пользователь" for another's.
    line.mine = mapread::isTrue(message, "is_mine");
    line.sender = firstText(message, {"sender_full_name", "sender_username"})
                      .value_or(line.mine ? QStringLiteral("Вы") : QStringLiteral("Пользователь"));
    // A message without readable text still gets a line, with a placeholder.
    line.text = firstText(message, {"text", "preview"}).value_or(QStringLiteral("Сообщение"));
    lines.push_back(std::move(line));
  }
  return lines;
}

QString ChatOptionsMenuRules::deleteChatText(const QString& title) {
  // Joined by `+` and not by `arg`, so a "%1" inside a title stays ordinary text.
  return QStringLiteral("Вы уверены, что хотите удалить чат \"") + title +
         QStringLiteral("\"? Это действие нельзя отменить.");
}

std::optional<Json> ChatOptionsMenuRules::contactProfile(const ChatListItemVM& row,
                                                         const std::optional<QString>& accountSlot) {
  static const QStringList groupLike{QStringLiteral("group"), QStringLiteral("channel"), QStringLiteral("notification"),
                                     QStringLiteral("external_channel")};
  // The comparison is exact and case-sensitive.
  if (groupLike.contains(row.type)) return std::nullopt;
  const std::vector<Json>* members = row.summary.members();
  if (!members || members->empty()) return std::nullopt;
  // Points into the row's own members, so it is good only while `row` is; the profile below is a
  // copy and leaves the row untouched.
  const Json* peer = nullptr;
  for (const Json& member : *members) {
    if (!member.is_object()) continue;
    // The peer is found by exclusion: with several other members, the first in list order wins.
    if (accountSlot && mapread::textOr(mapread::present(member, "slot_id")) == *accountSlot) continue;
    peer = &member;
    break;
  }
  if (!peer) return std::nullopt;
  Json profile = *peer;
  QString avatar = mapread::textOr(mapread::firstPresent(*peer, {"avatar_url", "avatarUrl"}));
  if (avatar.isEmpty()) avatar = row.summary.avatarUrl.value_or(QString());
  if (!avatar.isEmpty()) {
    // Both spellings are filled, so a reader of either finds the picture. A member holding only
    // `avatarUrl` "a" gains `avatar_url` "a"; a key already present is not overwritten.
    for (const char* key : {"avatar_url", "avatarUrl"}) {
      if (!mapread::present(profile, key)) profile[key] = toStd(avatar);
    }
  }
  return profile;
}

// Gives positions and not copies, so they hold only for this very list: after rows are added,
// removed or reordered they must be worked out again.
std::vector<size_t> ChatOptionsMenuRules::externalSources(const std::vector<ChatListItemVM>& rows) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].type == QLatin1String("external_channel")) positions.push_back(i);
  }
  return positions;
}

QString ChatOptionsMenuRules::externalSourceCaption(const ChatListItemVM& row) {
  return row.summary.sourceRef.value_or(QStringLiteral("Внешний источник"));
}

}  // namespace tamrix
