// The file part of a conversation refuses to be built without any of its ports, naming the
// missing one, so a wire left out fails at once instead of in the middle of an upload.
#include "features/conversation/controller/chat_file_sender.h"

#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_cache_writes.h"
#include "features/conversation/controller/chat_controller_fixture.h"
#include "features/conversation/controller/chat_sender.h"
#include "features/conversation/controller/chat_sla_log.h"
#include "features/conversation/controller/chat_timeline.h"
#include "support/missing_ports.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Builds the real objects the file sender works with, timeline, sender and SLA log, on ports that
// do nothing, because these tests go no further than the constructor.
class ChatFileSenderTest : public ChatControllerTest {
protected:
  // The order follows the references: the timeline and the cache writes must exist before the
  // sender, which is given both.
  void SetUp() override {
    ChatControllerTest::SetUp();
    repository = std::make_unique<TestChatRepository>(nullptr, service.baseUrl());
    // The first port answers with user 1, and the second finds no message for anything it is
    // asked.
    timeline = std::make_unique<ChatTimeline>(
        clock(), ChatTimeline::Ports{[] { return std::optional<int64_t>(1); },
                                     [](const Message&) { return std::optional<Message>(); }});
    writes = std::make_unique<ChatCacheWrites>(*cache.cache, chat);
    // Each of these ports is set to an inert answer, so a failure seen in the test comes from the
    // file sender's ports and not from the sender built here.
    ChatSender::Ports senderPorts;
    senderPorts.currentUserId = [] { return std::optional<int64_t>(1); };
    senderPorts.currentUserName = [] { return std::optional<QString>(); };
    senderPorts.replyTarget = [] { return std::optional<Message>(); };
    senderPorts.dropReplyTarget = [] {};
    senderPorts.suppressTyping = [] {};
    senderPorts.composeMode = [] { return OutgoingEncryptionMode::e2eServer; };
    senderPorts.plainFallbackReason = [] { return QString(); };
    senderPorts.policyRequiresEncryption = [](ChatPolicyMessageType) { return true; };
    // The server's copy is returned as it came, without placing it in the timeline.
    senderPorts.placeConfirmed = [](Message, Message server, QString, int64_t) { return server; };
    senderPorts.replaceWithServerResponse = [](QString, Json, int64_t) {};
    // A coroutine that finishes without waiting, so it needs no event loop and no server.
    senderPorts.refreshLatest = []() -> QCoro::Task<void> { co_return; };
    senderPorts.retryFile = [](Message, std::optional<QString>) -> QCoro::Task<bool> { co_return false; };
    sender = std::make_unique<ChatSender>(clock(), chat, *timeline, *writes, *cache.cache, *repository, nullptr,
                                          ChatSender::OfflineQueue{}, std::move(senderPorts));
    sla = std::make_unique<ChatSlaLog>(*remoteLogger, clock(), chat);
  }

  // A complete set, made afresh on each call, from which the test can take one port away. The
  // lambdas capture nothing, so the function can be static and the set depends on no fixture
  // state.
  static ChatFileSender::Ports everyPort() {
    ChatFileSender::Ports ports;
    ports.currentUserId = [] { return std::optional<int64_t>(1); };
    ports.currentUserName = [] { return std::optional<QString>(); };
    ports.replyTarget = [] { return std::optional<Message>(); };
    ports.dropReplyTarget = [] {};
    ports.members = [] { return Json::array(); };
    ports.loadMembers = []() -> QCoro::Task<void> { co_return; };
    ports.decideEncryption = []() -> QCoro::Task<OutgoingEncryptionDecision> {
      co_return OutgoingEncryptionDecision{};
    };
    ports.policyForType = [](ChatPolicyMessageType) { return ChatEncryptionPolicyEntry(); };
    return ports;
  }

  // The ports are moved in, so each build needs its own set. Only the upload and server services
  // are given; the remaining ones keep their defaults, which must be enough for construction.
  std::unique_ptr<ChatFileSender> build(ChatFileSender::Ports ports) {
    return std::make_unique<ChatFileSender>(
        clock(), chat, *timeline, *sender, *sla,
        ChatFileSender::Services{uploads, std::make_shared<ConversationServer>(api.get())}, std::move(ports));
  }

  // Members are destroyed in reverse order of declaration, so the sender goes before the writes
  // and the timeline it was built on. Keep this order when adding a part.
  std::unique_ptr<ChatTimeline> timeline;
  std::unique_ptr<ChatCacheWrites> writes;
  std::unique_ptr<ChatSender> sender;
  std::unique_ptr<ChatSlaLog> sla;
};

// Each row pairs a port's name with a lambda that clears it, and the name has to be the one the
// error reports. A new required port needs a row here and a value in everyPort(), or the complete
// set would no longer build.
TEST_F(ChatFileSenderTest, AMissingPortFailsAtConstructionByName) {
  // The end-to-end services and the media processor are not required.
  expectEachMissingPortNamed<ChatFileSender::Ports>(
      {
          {"currentUserId", [](ChatFileSender::Ports& p) { p.currentUserId = nullptr; }},
          {"currentUserName", [](ChatFileSender::Ports& p) { p.currentUserName = nullptr; }},
          {"replyTarget", [](ChatFileSender::Ports& p) { p.replyTarget = nullptr; }},
          {"dropReplyTarget", [](ChatFileSender::Ports& p) { p.dropReplyTarget = nullptr; }},
          {"members", [](ChatFileSender::Ports& p) { p.members = nullptr; }},
          {"loadMembers", [](ChatFileSender::Ports& p) { p.loadMembers = nullptr; }},
          {"decideEncryption", [](ChatFileSender::Ports& p) { p.decideEncryption = nullptr; }},
          {"policyForType", [](ChatFileSender::Ports& p) { p.policyForType = nullptr; }},
      },
      [&] { return everyPort(); }, [&](ChatFileSender::Ports ports) { return build(std::move(ports)); });
}

}  // namespace
