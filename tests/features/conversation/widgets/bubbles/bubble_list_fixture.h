/*
 * Builds a fixed conversation in memory and puts it into a real message list under a manual clock,
 * so bubbles can be laid out and painted without a server. The source fills its messages once, in
 * its constructor, and the list reads them through the overrides. Its messages, revisions, offered
 * actions and highlight are public: a test changes them directly, and the revision numbers are how
 * such a change is told to the list.
 */
#pragma once

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"

#include <QPalette>
#include <QVBoxLayout>

#include <vector>

namespace tamrix::testing {

// Messages of every kind drawn so far, oldest first, own and others'.
class FixtureSource : public MessageListSource {
public:
  FixtureSource() {
    // Today at nine, local time, with a minute between messages: the fourth one is stamped 9:03
    // and stored in UTC.
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    // Returns a reference into the vector, good only until the next `add`, which may move the
    // messages. So each one is finished before the next is added.
    auto add = [&](bool mine, MessageType type, const QString& text) -> Message& {
      Message m;
      // Ids follow the position: the first message is 101, and the one at index 2 is 103.
      m.id = 101 + int64_t(messages.size());
      m.senderId = mine ? 1 : 2;
      m.senderName = mine ? QStringLiteral("Я") : QStringLiteral("Вера Лебедева");
      m.content = text;
      m.type = type;
      m.timestamp = base.addSecs(60 * int(messages.size())).toUTC();
      m.isDelivered = true;
      messages.push_back(m);
      return messages.back();
    };
    auto meta = [](const char* json) { return std::make_shared<const Json>(Json::parse(json)); };
    add(false, MessageType::system, QStringLiteral("Вера присоединилась к чату"));
    add(false, MessageType::text, QStringLiteral("Привет! Посмотри отчёт, пожалуйста, там есть вопросы по срокам."))
        .isEncrypted = true;
    {
      Message& m = add(true, MessageType::text, QStringLiteral("Сейчас гляну"));
      auto replied = std::make_shared<Message>();
      replied->senderName = QStringLiteral("Вера Лебедева");
      replied->content = QStringLiteral("Привет! Посмотри отчёт, пожалуйста");
      m.replyToMessage = replied;
      m.isRead = true;
      // Three reactions from two people on message 103: the thumb from users 2 and 1, the heart
      // from user 2 alone. Grouped by emoji, that is a count of two and a count of one, with the
      // current user in the first.
      m.reactions = {{"103", 2, QStringLiteral("👍"), {}},
                     {"103", 1, QStringLiteral("👍"), {}},
                     {"103", 2, QStringLiteral("❤"), {}}};
    }
    add(false, MessageType::file, QString()).metadata = meta(R"({"file":{"name":"Отчёт июнь.pdf","size":1048576}})");
    {
      Message& m = add(true, MessageType::file, QString());
      m.sendStatus = MessageSendStatus::sending;
      // The size is a string here and a number in the file message above, so both forms get read.
      m.metadata =
          meta(R"({"file":{"name":"фото.zip","size":"2048","pipeline_stage":"uploading","upload_progress":0.45}})");
    }
    {
      Message& m = add(false, MessageType::text, QStringLiteral("Переслала тебе"));
      m.isForwarded = true;
      m.forwardedFromSenderName = QStringLiteral("Олег");
    }
    add(true, MessageType::text, QStringLiteral("Отправлено, ещё не доставлено")).isDelivered = false;
    add(false, MessageType::voice, QString());
    add(true, MessageType::voice, QString());
    const char* calls[] = {R"({"result":"completed","duration":59})", R"({"result":"missed"})",
                           R"({"result":"cancelled"})", R"({"result":"declined","duration":12})",
                           R"({"result":"answered_elsewhere"})"};
    // The calls alternate, starting with an own one: completed, cancelled and answered elsewhere
    // are own, missed and declined are the other person's.
    bool mine = true;
    for (const char* c : calls) {
      Message& m = add(mine, MessageType::call, QString());
      m.metadata = meta(c);
      if (QByteArray(c).contains("missed")) m.reactions = {{"x", 2, QStringLiteral("😢"), {}}};
      mine = !mine;
    }
    add(false, MessageType::image, QString());
    add(true, MessageType::text, QStringLiteral("Не ушло")).sendStatus = MessageSendStatus::failed;
    add(false, MessageType(9), QStringLiteral("Сообщение незнакомого вида"));
  }
  int count() const override { return int(messages.size()); }
  // There is no range check: `k` must be from 0 to `count() - 1`. The reference does not survive
  // adding messages.
  const Message& at(int k) const override { return messages[size_t(k)]; }
  // An id that no test has put into `revisions` has revision 0.
  int rowRevision(const QString& id) const override { return revisions.value(id); }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int k) const override { return k == 0; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }

  std::vector<Message> messages;
  QHash<QString, int> revisions;
  // What the conversation would offer on every row.
  MessageBubbleRow actions;
  QString highlighted;
  // Copies the offered actions onto one row, with two limits: retry needs a failed message, and
  // the avatar tap needs someone else's. It reads the row's message and `isMine`, so both must be
  // set before the call.
  void decorateBubble(MessageBubbleRow& row) const override {
    row.currentUserId = 1;
    row.hasRetry = actions.hasRetry && row.message.sendStatus == MessageSendStatus::failed;
    row.hasReaction = actions.hasReaction;
    row.hasCallBack = actions.hasCallBack;
    row.hasAvatarTap = actions.hasAvatarTap && !row.isMine;
    row.hasCancelUpload = actions.hasCancelUpload;
    row.hasFileAction = actions.hasFileAction;
    row.isHighlighted = row.message.stableMessageId() == highlighted;
  }
  // What every row's decoration reads, as one value: it moves whenever the actions offered or the
  // highlight change.
  int decorationsRevision() const override {
    // One bit per action: with only retry and call back offered this is 1 | 4 = 5. A new action
    // needs its own bit here, and the shift below must then grow with it.
    const int offered = int(actions.hasRetry) | int(actions.hasReaction) << 1 | int(actions.hasCallBack) << 2 |
                        int(actions.hasAvatarTap) << 3 | int(actions.hasCancelUpload) << 4 |
                        int(actions.hasFileAction) << 5;
    // The six low bits hold the actions and 24 bits of the hash sit above them. That makes 30
    // bits, so the result stays a non-negative int.
    return int(qHash(highlighted) & 0xffffff) << 6 | offered;
  }
  // The oldest message of that type and side: an own file is at 4, someone else's call at 10, the
  // missed one. It gives -1 when there is none, which must not be passed to `at`.
  int indexOf(MessageType type, bool mine) const {
    for (size_t k = 0; k < messages.size(); ++k)
      if (messages[k].type == type && (messages[k].senderId == 1) == mine) return int(k);
    return -1;
  }
};

// The clock and the source are declared before the host, so they are destroyed after it. The host
// deletes the list as its child while both are still there to be read. Nothing is shown on
// construction; that is left to the test.
struct Shown {
  explicit Shown(bool dark) : host(GlassStyle::forDark(dark)) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // Owned by the host through Qt's parent link; the member is only a way to reach it.
    list = new MessageListView(clock, &host);
    layout->addWidget(list);
    host.resize(480, 1500);
    // The conversation's own surface behind the transparent list.
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, host.glassStyle().scheme.surface);
    host.setPalette(palette);
    host.setAutoFillBackground(true);
    list->setSource(&source);
  }
  ManualClock clock;
  FixtureSource source;
  GlassThemeHost host;
  MessageListView* list = nullptr;
};

}  // namespace tamrix::testing
