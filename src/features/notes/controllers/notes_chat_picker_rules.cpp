/*
 * Turns raw chat objects into the tiles of the forwarding picker. The caller drops the notes chat
 * with withoutNotesChat, then tiles names each remaining chat through title and filters on that
 * name. Input order is kept throughout, and a chat whose id cannot be read still gets a tile.
 */
#include "features/notes/controllers/notes_chat_picker_rules.h"

#include "utils/map_readers.h"

namespace tamrix {

namespace {

// The id read as text and parsed as an integer; none for anything else.
std::optional<int64_t> idOf(const Json& chat) {
  const std::optional<QString> text = mapread::textForm(mapread::present(chat, "id"));
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong id = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(id) : std::nullopt;
}

}  // namespace

QList<Json> NotesChatPickerRules::withoutNotesChat(const QList<Json>& chats, int64_t notesChatId) {
  QList<Json> out;
  for (const Json& chat : chats) {
    // An empty optional never equals a number, so a chat without a readable id stays in the list.
    if (idOf(chat) == notesChatId) continue;
    out.push_back(chat);
  }
  return out;
}

QString NotesChatPickerRules::title(const Json& chat, const Viewer& viewer) {
  const Json* members = mapread::present(chat, "members");
  const bool hasMembers = members && members->is_array() && !members->empty();
  const ChatNameHelper::ContactsMap contacts =
      hasMembers ? ChatNameHelper::augmentContactsMapWithMembers(viewer.contacts, *members) : viewer.contacts;
  const QString named = ChatNameHelper::getChatTitle(chat, viewer.currentUserId, viewer.slotId, &contacts).trimmed();
  // These two generic names count as no name, which gives the chat's own keys a chance to supply a
  // better one.
  if (!named.isEmpty() && named != QStringLiteral("Личный чат") && named != QStringLiteral("Групповой чат"))
    return named;
  const QString own =
      mapread::textOr(mapread::firstPresent(chat, {"title", "name", "display_name", "chat_name"})).trimmed();
  if (!own.isEmpty()) return own;
  // The id is taken as text here, so one that is not a number can still appear in the title.
  const QString id = mapread::textOr(mapread::present(chat, "id")).trimmed();
  return id.isEmpty() ? QStringLiteral("Чат") : QStringLiteral("Чат #") + id;
}

std::vector<NotesChatPickerRules::Tile> NotesChatPickerRules::tiles(const QList<Json>& chats, const Viewer& viewer,
                                                                    const QString& query) {
  const QString q = query.trimmed().toLower();
  std::vector<Tile> out;
  for (const Json& chat : chats) {
    Tile tile{title(chat, viewer), idOf(chat)};
    // The query is matched against the title as shown, so "15" also finds a chat listed as "Чат
    // #15".
    if (!q.isEmpty() && !tile.title.toLower().contains(q)) continue;
    out.push_back(std::move(tile));
  }
  return out;
}

}  // namespace tamrix
