// The reconcile of outgoing rows refuses to be built without any of its ports, naming the missing
// one, so a wire left out fails at once instead of when the first server copy arrives.
#include "features/conversation/controller/chat_outgoing_reconcile.h"

#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_controller_fixture.h"
#include "features/conversation/controller/chat_sla_log.h"
#include "features/conversation/controller/chat_timeline.h"
#include "support/missing_ports.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Supplies the collaborators the constructor takes besides its ports, so that a failed
// construction can be put down to the port that was cleared.
class ChatOutgoingReconcileTest : public ChatControllerTest {
protected:
  void SetUp() override {
    // The base goes first because the next line dereferences its remoteLogger and uses its chat.
    ChatControllerTest::SetUp();
    sla = std::make_unique<ChatSlaLog>(*remoteLogger, clock(), chat);
  }

  // A complete set to take one port away from. The stubs return fixed values, as the test is about
  // construction and not about what a port answers.
  static ChatOutgoingReconcile::Ports everyPort() {
    ChatOutgoingReconcile::Ports ports;
    ports.currentUserId = [] { return std::optional<int64_t>(1); };
    ports.isOwn = [](const Message&) { return true; };
    ports.fromServerMap = [](const Json&) { return Message(); };
    ports.failRow = [](int64_t, QString) {};
    return ports;
  }

  // Dereferences sla, so it can be called only once SetUp has run.
  std::unique_ptr<ChatOutgoingReconcile> build(ChatOutgoingReconcile::Ports ports) {
    return std::make_unique<ChatOutgoingReconcile>(clock(), chat, timeline, *sla, std::move(ports));
  }

  ChatTimeline timeline{clock(), ChatTimeline::Ports{[] { return std::optional<int64_t>(1); },
                                                     [](const Message&) { return std::optional<Message>(); }}};
  std::unique_ptr<ChatSlaLog> sla;
};

TEST_F(ChatOutgoingReconcileTest, AMissingPortFailsAtConstructionByName) {
  // Each entry pairs a port's name with a function that clears just that port. When the
  // constructor comes to require another port, it needs a stub in everyPort, or the full set is
  // itself incomplete, and an entry here, or its absence goes unchecked.
  expectEachMissingPortNamed<ChatOutgoingReconcile::Ports>(
      {
          {"currentUserId", [](ChatOutgoingReconcile::Ports& p) { p.currentUserId = nullptr; }},
          {"isOwn", [](ChatOutgoingReconcile::Ports& p) { p.isOwn = nullptr; }},
          {"fromServerMap", [](ChatOutgoingReconcile::Ports& p) { p.fromServerMap = nullptr; }},
          {"failRow", [](ChatOutgoingReconcile::Ports& p) { p.failRow = nullptr; }},
      },
      [&] { return everyPort(); }, [&](ChatOutgoingReconcile::Ports ports) { return build(std::move(ports)); });
}

}  // namespace
