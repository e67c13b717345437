#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What the message list reads of an open conversation: its messages oldest first, each row's
// revision, ownership, day separators, the first unread message and the highlight windows.
class MessageListSource {
public:
  virtual ~MessageListSource() = default;
  virtual int count() const = 0;
  virtual const Message& at(int k) const = 0;
  virtual int rowRevision(const QString& stableId) const = 0;
  virtual bool isMine(const Message& message) const = 0;
  virtual bool needsDateSeparator(int k) const = 0;
  virtual std::optional<QString> firstUnreadId() = 0;
  virtual QString unreadDividerText() = 0;
  virtual bool isRecentlyInserted(int64_t) const { return false; }
  virtual bool isRecentlyFailed(int64_t) const { return false; }
  virtual bool isRecentlyRead(int64_t) const { return false; }
  // Fills in what the conversation knows of a row beyond the message and its side: the user's id,
  // names, the highlight, the notes state and which actions it offers. Asked once per row revision
  // with the row's layout, and again only when `decorationsRevision` moves: the list keeps the
  // decorated row and paints and hovers from it.
  virtual void decorateBubble(MessageBubbleRow&) const {}
  // Moves whenever something every row's decoration reads changes (the highlight, the selection,
  // the names, the notes links).
  virtual int decorationsRevision() const { return 0; }
};

}  // namespace tamrix
