#pragma once

#include "features/conversation/widgets/message_list_source.h"

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class ChatController;
class ChatConversationScreenState;
class VoiceBubbleStates;

// The list's view of the conversation: the controller's messages and flags, the state's rules.
// A row's decoration is the state's values for it (no action bound to its message) with the
// screen's text and voice facts; it moves with the row's revision, and with the state's and the
// selection's revisions for every row.
class ConversationListSource final : public MessageListSource {
public:
  ConversationListSource(ChatController& controller, ChatConversationScreenState& state);

  int count() const override;
  const Message& at(int k) const override;
  int rowRevision(const QString& id) const override;
  bool isMine(const Message& message) const override;
  bool needsDateSeparator(int k) const override;
  std::optional<QString> firstUnreadId() override;
  QString unreadDividerText() override;
  bool isRecentlyInserted(int64_t id) const override;
  bool isRecentlyFailed(int64_t id) const override;
  bool isRecentlyRead(int64_t id) const override;
  // The painted row takes what the conversation decides of it: its width limit (narrower while
  // selecting), the highlight of a jump, the names, and which of its actions are offered.
  void decorateBubble(MessageBubbleRow& row) const override;
  int decorationsRevision() const override;

  VoiceBubbleStates* voiceStates = nullptr;
  // A text row's preview, spoilers and buttons move its revision too.
  std::function<int(const QString&)> textRevision;
  std::function<void(MessageBubbleRow&)> decorateText;

private:
  ChatController& _controller;
  ChatConversationScreenState& _state;
};

}  // namespace tamrix
