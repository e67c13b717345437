#pragma once

#include "core/json.h"
#include "services/chat/chat_name_helper.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// The forwarding picker's list: every chat but the notes chat, in the answer's order, each under
// its title (the chat naming, else its own name keys, else "Чат #<id>" or "Чат"), filtered by a
// query in any letter case.
class NotesChatPickerRules {
public:
  struct Tile {
    QString title;
    // None: shown, but nothing happens when it is pressed.
    std::optional<int64_t> chatId;
    bool operator==(const Tile&) const = default;
  };
  struct Viewer {
    std::optional<QString> currentUserId;
    std::optional<QString> slotId;
    ChatNameHelper::ContactsMap contacts;
  };

  static QList<Json> withoutNotesChat(const QList<Json>& chats, int64_t notesChatId);
  static QString title(const Json& chat, const Viewer& viewer);
  static std::vector<Tile> tiles(const QList<Json>& chats, const Viewer& viewer, const QString& query);
};

}  // namespace tamrix
