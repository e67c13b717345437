#pragma once

#include "core/json.h"

#include <QStringList>

#include <cstdint>
#include <optional>

namespace tamrix {

// What a message-updated event says of a message a row may show as its chat's last message: that
// it was edited (its new text, or its new form still encrypted) or deleted. The realtime channel
// sends both bare and wrapped in `data`, and the conversation hands the user's own edits and
// deletions to the same stream.
class ChatListMessageChanges {
public:
  enum class Kind { edited, deleted };
  struct Change {
    Kind kind = Kind::edited;
    int64_t chatId = 0;
    // The message, in any of its id forms.
    QStringList messageIds;
    // Edited: the new text as it reads, when the event gives it.
    std::optional<QString> text;
    // Edited: the message as the server now holds it, still encrypted.
    std::optional<Json> encrypted;
  };

  ChatListMessageChanges() = delete;

  // The change an event tells of (`chat_message_edited`, the `edit` and `delete` actions, a
  // `chat_message_updated` with the status "edited", "updated", "deleted" or "delete"); none for
  // any other event, without a chat id or a message id, and for an edit that gives neither a
  // readable text nor an encrypted form.
  static std::optional<Change> changeOf(const Json& event);
  // Whether `message` is one of the messages `ids` name.
  static bool names(const Json& message, const QStringList& ids);
  // `last` as the edit leaves it: the server's encrypted form with the marks the held one had, or
  // the held one with its new text.
  static Json edited(const Json& last, const Change& change);
};

}  // namespace tamrix
