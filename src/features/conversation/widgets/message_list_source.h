#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"
#include "features/conversation/screen_state/message_bubble.h"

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
  // names, the highlight, the notes state and which actions it offers.
  virtual void decorateBubble(MessageBubbleRow&) const {}
  // Row `k` as its bubble, for a bubble at most `maxWidth` wide; none paints the bare message.
  virtual std::optional<MessageBubble> bubbleAt(int /*k*/, double /*maxWidth*/) { return std::nullopt; }
};

}  // namespace tamrix
