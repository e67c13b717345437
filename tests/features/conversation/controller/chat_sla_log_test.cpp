// The send-timing lines of an attachment: the row shown after the tap, then the server's copy
// taking its place, each measured from the stamps the row carries on the test clock; the caption
// itself never reaches the remote log.
#include "features/conversation/controller/chat_controller_fixture.h"
#include "features/conversation/controller/chat_message_merge.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ChatSlaLogTest : public ChatControllerTest {
protected:
  std::vector<Json> linesOf(const QString& event) const {
    std::vector<Json> out;
    for (const LogEntry& entry : remoteLogger->queuedEntries()) {
      if (entry.message == QStringLiteral("CHAT_SLA: ") + event) out.push_back(entry.extra.value_or(Json::object()));
    }
    return out;
  }
  bool logMentions(const QString& text) const {
    for (const LogEntry& entry : remoteLogger->queuedEntries()) {
      if (entry.message.contains(text)) return true;
      if (entry.extra && QString::fromStdString(entry.extra->dump()).contains(text)) return true;
    }
    return false;
  }
};

TEST_F(ChatSlaLogTest, AnAttachmentsRowAndItsServerCopyAreTimedFromTheTap) {
  ChatController& c = open();
  runTask(c.init());
  ASSERT_TRUE(repository->newMessages);
  const int64_t tapAt = clock().nowMs() - 40;
  ChatFileSender::TempFileOptions options;
  options.caption = QStringLiteral("секретная подпись");
  options.sendTapAtMs = tapAt;
  const int64_t temp =
      c.fileSender().addTempFileMessage(QStringLiteral("cmsg-sla"), QStringLiteral("plan.pdf"), 1234, false,
                                        QStringLiteral("/tmp/plan.pdf"), QStringLiteral("application/pdf"), options);

  const std::vector<Json> visible = linesOf(QStringLiteral("media_temp_visible"));
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0]["chat_id"], chat);
  EXPECT_EQ(visible[0]["temp_id"], temp);
  EXPECT_EQ(visible[0]["client_message_id"], "cmsg-sla");
  EXPECT_EQ(visible[0]["tap_to_temp_visible_ms"], 40);
  EXPECT_EQ(visible[0]["file_size_bytes"], 1234);

  clock().advance(500ms);
  Message echo = c.timeline().messages()[0];
  echo.id = 77;
  echo.uuid = QStringLiteral("srv-77");
  echo.metadata =
      std::make_shared<const Json>(Json{{"client_message_id", "cmsg-sla"}, {"file", {{"name", "plan.pdf"}}}});
  repository->newMessages->add(echo);

  ASSERT_EQ(c.timeline().messages().size(), 1);
  EXPECT_EQ(c.timeline().messages()[0].id, 77);
  const std::vector<Json> reconciled = linesOf(QStringLiteral("media_reconciled"));
  ASSERT_EQ(reconciled.size(), 1u);
  const Json& line = reconciled[0];
  EXPECT_EQ(line["source"], "ws_event");
  EXPECT_EQ(line["message_id"], "srv-77");
  EXPECT_EQ(line["temp_id"], temp);
  EXPECT_EQ(line["client_message_id"], "cmsg-sla");
  EXPECT_EQ(line["tap_to_reconcile_ms"], 540);
  EXPECT_EQ(line["temp_visible_to_reconcile_ms"], 500);
  // Neither an upload nor a post was stamped on this row: no phase is made up for them.
  EXPECT_FALSE(line.contains("upload_phase_ms"));
  EXPECT_FALSE(line.contains("post_to_reconcile_ms"));
  EXPECT_FALSE(logMentions(QStringLiteral("секретная подпись")));
}

}  // namespace
