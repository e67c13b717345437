#pragma once
// The rows a list benchmark shows: messages held in order, the ones from user 1 this account's,
// a date separator above the first alone and no unread divider.
#include "features/conversation/widgets/message_list_source.h"

#include <vector>

namespace tamrix::bench {

class BenchMessageRows : public MessageListSource {
public:
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int k) const override { return k == 0; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }

  std::vector<Message> messages;
};

}  // namespace tamrix::bench
