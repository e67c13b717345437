// The sending part of a conversation refuses to be built without any of its ports, naming the
// missing one, so a wire left out fails at once instead of skipping a step of a send.
#include "features/conversation/controller/chat_sender.h"

#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_cache_writes.h"
#include "features/conversation/controller/chat_controller_fixture.h"
#include "features/conversation/controller/chat_timeline.h"
#include "support/missing_ports.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Unlike the reconcile fixture, this one adds no SetUp: the timeline and cache writer are made on
// the first build, and the repository is left to the test.
class ChatSenderTest : public ChatControllerTest {
protected:
  // Every port gets a stub of the right signature with a neutral or fixed answer. A new required
  // port must be added here too, or the sets used for the other ports would be missing two at
  // once.
  ChatSender::Ports everyPort() {
    ChatSender::Ports ports;
    ports.currentUserId = [] { return std::optional<int64_t>(1); };
    ports.currentUserName = [] { return std::optional<QString>(); };
    ports.replyTarget = [] { return std::optional<Message>(); };
    ports.dropReplyTarget = [] {};
    ports.suppressTyping = [] {};
    ports.composeMode = [] { return OutgoingEncryptionMode::e2eServer; };
    ports.plainFallbackReason = [] { return QString(); };
    ports.policyRequiresEncryption = [](ChatPolicyMessageType) { return true; };
    ports.placeConfirmed = [](Message, Message server, QString, int64_t) { return server; };
    ports.replaceWithServerResponse = [](QString, Json, int64_t) {};
    // The two asynchronous ports are coroutines that finish without waiting on anything, so they
    // need no event loop work of their own.
    ports.refreshLatest = []() -> QCoro::Task<void> { co_return; };
    ports.retryFile = [](Message, std::optional<QString>) -> QCoro::Task<bool> { co_return false; };
    return ports;
  }

  // Called with a different set of ports each time. The timeline and the cache writer do not
  // depend on those ports, so they are built once and shared by the later calls; testing timeline
  // alone is enough because both are set together.
  std::unique_ptr<ChatSender> buildSender(ChatSender::Ports ports) {
    if (!timeline) {
      timeline = std::make_unique<ChatTimeline>(
          clock(), ChatTimeline::Ports{[] { return std::optional<int64_t>(1); },
                                       [](const Message&) { return std::optional<Message>(); }});
      writes = std::make_unique<ChatCacheWrites>(*cache.cache, chat);
    }
    // The null pointer and the empty OfflineQueue fill the places of the collaborators a sender
    // can do without. repository is dereferenced here, so the test has to create it before the
    // first call.
    return std::make_unique<ChatSender>(clock(), chat, *timeline, *writes, *cache.cache, *repository, nullptr,
                                        ChatSender::OfflineQueue{}, std::move(ports));
  }

  // Held by the fixture rather than by buildSender, so they are still there after the call that
  // made them returns.
  std::unique_ptr<ChatTimeline> timeline;
  std::unique_ptr<ChatCacheWrites> writes;
};

TEST_F(ChatSenderTest, AMissingPortFailsAtConstructionByName) {
  // Has to come before the check below, whose build function passes *repository to every sender it
  // constructs.
  repository = std::make_unique<TestChatRepository>(nullptr, service.baseUrl());
  // The offline queue and the chat facade are not required.
  expectEachMissingPortNamed<ChatSender::Ports>(
      {
          {"currentUserId", [](ChatSender::Ports& p) { p.currentUserId = nullptr; }},
          {"currentUserName", [](ChatSender::Ports& p) { p.currentUserName = nullptr; }},
          {"replyTarget", [](ChatSender::Ports& p) { p.replyTarget = nullptr; }},
          {"dropReplyTarget", [](ChatSender::Ports& p) { p.dropReplyTarget = nullptr; }},
          {"suppressTyping", [](ChatSender::Ports& p) { p.suppressTyping = nullptr; }},
          {"composeMode", [](ChatSender::Ports& p) { p.composeMode = nullptr; }},
          {"plainFallbackReason", [](ChatSender::Ports& p) { p.plainFallbackReason = nullptr; }},
          {"policyRequiresEncryption", [](ChatSender::Ports& p) { p.policyRequiresEncryption = nullptr; }},
          {"placeConfirmed", [](ChatSender::Ports& p) { p.placeConfirmed = nullptr; }},
          {"replaceWithServerResponse", [](ChatSender::Ports& p) { p.replaceWithServerResponse = nullptr; }},
          {"refreshLatest", [](ChatSender::Ports& p) { p.refreshLatest = nullptr; }},
          {"retryFile", [](ChatSender::Ports& p) { p.retryFile = nullptr; }},
      },
      [&] { return everyPort(); }, [&](ChatSender::Ports ports) { return buildSender(std::move(ports)); });
}

}  // namespace
