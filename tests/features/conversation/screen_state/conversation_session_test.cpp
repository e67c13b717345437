// The open conversation's session: what it requires at construction, and the asks it puts to the
// view that is attached to it.
#include "core/errors/app_exception.h"
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"

namespace conversation_session_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// A named coroutine with a by-value parameter: the id is copied into the coroutine's own frame and
// doesn't depend on the lambda that calls it.
QCoro::Task<std::optional<int64_t>> chosenChat(int64_t id) { co_return id; }

using ConversationSessionTest = ConversationStateTest;

TEST_F(ConversationSessionTest, AMissingNoticeFailsAtConstructionByName) {
  // The sessions below are built over *a->controller, so the account's conversation has to be open
  // first.
  a->open(chat);
  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*remove)(ConversationSession::Notices&);
  } cases[] = {
      {"notices.error", [](ConversationSession::Notices& n) { n.error = nullptr; }},
      {"notices.info", [](ConversationSession::Notices& n) { n.info = nullptr; }},
  };
  ChatConversationScreenParams params;
  params.chatId = chat;
  for (const auto& c : cases) {
    // Taken afresh for each case, so the notice removed in one round is back in the next.
    ConversationSession::Notices notices = ConversationSession::processToasts();
    c.remove(notices);
    try {
      // The ports carry nothing but the clock, so the required ones are missing too; the error
      // still has to name the notice.
      ConversationSession built(*a->controller, *a->prefs, params, ChatConversationScreenPorts{clock}, notices);
      // Reached only when the constructor did not throw; a different exception type would also
      // fail the test, as it passes the handler by.
      ADD_FAILURE() << "built without " << c.name;
    } catch (const AppException& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.name))) << e.what();
    }
  }
}

TEST_F(ConversationSessionTest, AMissingRequiredPortFailsAtConstructionByName) {
  a->open(chat);
  using Ports = ChatConversationScreenPorts;
  const struct {
    const char* name;
    void (*remove)(Ports&);
  } cases[] = {
      {"lifecycle", [](Ports& p) { p.lifecycle = nullptr; }},
      {"unread", [](Ports& p) { p.unread = nullptr; }},
      {"chatService", [](Ports& p) { p.chatService = nullptr; }},
      {"loadContacts", [](Ports& p) { p.loadContacts = nullptr; }},
      {"host", [](Ports& p) { p.host = nullptr; }},
      {"server", [](Ports& p) { p.server = nullptr; }},
      {"openChat", [](Ports& p) { p.openChat = nullptr; }},
      {"navigateToChat", [](Ports& p) { p.navigateToChat = nullptr; }},
      {"popNavigation", [](Ports& p) { p.popNavigation = nullptr; }},
      {"goToLocation", [](Ports& p) { p.goToLocation = nullptr; }},
      {"pushLocation", [](Ports& p) { p.pushLocation = nullptr; }},
      {"openChatInfo", [](Ports& p) { p.openChatInfo = nullptr; }},
      {"networkImages", [](Ports& p) { p.networkImages = nullptr; }},
      {"contactKeys", [](Ports& p) { p.contactKeys = nullptr; }},
      {"media", [](Ports& p) { p.media = nullptr; }},
      {"accessToken", [](Ports& p) { p.accessToken = nullptr; }},
      {"decryptFile", [](Ports& p) { p.decryptFile = nullptr; }},
      {"loadEncryptedImage", [](Ports& p) { p.loadEncryptedImage = nullptr; }},
      {"documentThumbnails", [](Ports& p) { p.documentThumbnails = nullptr; }},
      {"quickLook", [](Ports& p) { p.quickLook = nullptr; }},
      {"documentActions", [](Ports& p) { p.documentActions = nullptr; }},
      {"avatars", [](Ports& p) { p.avatars = nullptr; }},
      {"notes", [](Ports& p) { p.notes = nullptr; }},
      {"urlOpener", [](Ports& p) { p.urlOpener = nullptr; }},
      {"contacts", [](Ports& p) { p.contacts = nullptr; }},
      {"ensureVoice", [](Ports& p) { p.ensureVoice = nullptr; }},
      {"voicePlayer", [](Ports& p) { p.voicePlayer = nullptr; }},
      {"prepareVoice", [](Ports& p) { p.prepareVoice = nullptr; }},
      {"voiceRecorder", [](Ports& p) { p.voiceRecorder = nullptr; }},
      {"permissions", [](Ports& p) { p.permissions = nullptr; }},
  };
  ChatConversationScreenParams params;
  params.chatId = chat;
  // Declared before the sessions, because the completed ports hold raw pointers into it and it has
  // to outlive them.
  ScreenServices services(*a, clock);
  Ports complete{clock};
  // Filled once and used as the template: the first session proves that the set is sufficient, so
  // a later refusal comes from the one port taken out.
  services.complete(complete);
  {
    // All given, the optional ones left out: the session is built, and the chat counts as open
    // until it goes.
    ConversationSession built(*a->controller, *a->prefs, params, complete, ConversationSession::processToasts());
    EXPECT_EQ(services.unread.openChat(), chat);
  }
  EXPECT_EQ(services.unread.openChat(), std::nullopt);
  for (const auto& c : cases) {
    // A copy, so that removing a port here leaves the full set intact for the next case.
    Ports ports = complete;
    c.remove(ports);
    try {
      ConversationSession built(*a->controller, *a->prefs, params, ports, ConversationSession::processToasts());
      ADD_FAILURE() << "built without " << c.name;
    } catch (const AppException& e) {
      const QString text = QString::fromUtf8(e.what());
      // The message has to end in a space and the name. A longer port name with the same ending
      // would not pass, nor would a message that mentions the name earlier and ends in another.
      EXPECT_TRUE(text.endsWith(QLatin1Char(' ') + QLatin1String(c.name))) << e.what();
    }
    // A constructor that throws gets no destructor call, so the chat must not be left marked as
    // open by a refused session.
    EXPECT_EQ(services.unread.openChat(), std::nullopt) << c.name << ": a refused session left the chat open";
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
  // The only handler given; the other parts of the view stay at their defaults, as this ask does
  // not need them.
  view.selection.pickTargetChat = [] { return chosenChat(42); };
  session.attachView(view);
  EXPECT_EQ(runTask(pick()), 42);
  session.detachView();
  // After detaching, the earlier answer of 42 is not kept: the ask again ends with no chat chosen.
  EXPECT_EQ(runTask(pick()), std::nullopt) << "the view went";
}

}  // namespace

}  // namespace conversation_session_test
