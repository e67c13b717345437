#pragma once

#include "features/chat/domain/entities/message_entity.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tamrix {

// One run of a bot-formatted text between two entity boundaries, with what the entities covering
// it make of it. Positions count UTF-16 code units.
struct BotTextSlice {
  int start = 0;
  int end = 0;
  QList<int> entities;  // indices in the message's entity list, in that order
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool monospace = false;   // code and pre, on a faint black background
  bool linkColour = false;  // links, mentions, hashtags and e-mail addresses
  QList<int> spoilers;      // the spoilers covering it, in list order
  // A tap opens the first link entity's URL when it has one, else reveals the first spoiler.
  std::optional<QString> tapUrl;
  std::optional<int> tapSpoiler;

  bool hidden(const QSet<int>& revealed) const;
  bool tappable() const { return tapUrl || tapSpoiler; }
  bool operator==(const BotTextSlice&) const = default;
};

// Cuts a text at every boundary of its usable entities: an entity with a negative offset, a
// length below 1 or an offset past the text is ignored; one running past the end is cut there.
class BotTextSlices {
public:
  BotTextSlices() = delete;

  static QList<BotTextSlice> slice(const QString& text, const QList<MessageEntity>& entities);
};

}  // namespace tamrix
