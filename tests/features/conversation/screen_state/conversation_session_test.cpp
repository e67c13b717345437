// The open conversation's session: what it requires at construction, and the asks it puts to the
// view that is attached to it.
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"

#include "core/errors/app_exception.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

QCoro::Task<std::optional<int64_t>> chosenChat(int64_t id) { co_return id; }

using ConversationSessionTest = ConversationStateTest;

TEST_F(ConversationSessionTest, AMissingNoticeFailsAtConstructionByName) {
  a->open(chat);
  const struct {
    const char* name;
    void (*remove)(ConversationSession::Notices&);
  } cases[] = {
      {"notices.error", [](ConversationSession::Notices& n) { n.error = nullptr; }},
      {"notices.info", [](ConversationSession::Notices& n) { n.info = nullptr; }},
  };
  ChatConversationScreenParams params;
  params.chatId = chat;
  for (const auto& c : cases) {
    ConversationSession::Notices notices = ConversationSession::processToasts();
    c.remove(notices);
    try {
      ConversationSession built(*a->controller, *a->prefs, params, ChatConversationScreenPorts{clock}, notices);
      ADD_FAILURE() << "built without " << c.name;
    } catch (const AppException& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.name))) << e.what();
    }
  }
}

TEST_F(ConversationSessionTest, AViewAnswersTheConversationsAsksOnlyWhileAttached) {
  a->open(chat);
  make();
  ConversationSession& session = *state.session;
  // A single forward's target chat is asked of the view's chat picker.
  const auto& pick = state->ports().pickTargetChatId;
  ASSERT_TRUE(pick);
  EXPECT_EQ(runTask(pick()), std::nullopt) << "no view: as if dismissed";
  ConversationSession::View view;
  view.selection.pickTargetChat = [] { return chosenChat(42); };
  session.attachView(view);
  EXPECT_EQ(runTask(pick()), 42);
  session.detachView();
  EXPECT_EQ(runTask(pick()), std::nullopt) << "the view went";
}

}  // namespace
