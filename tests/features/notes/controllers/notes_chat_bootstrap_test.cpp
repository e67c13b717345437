// "/notes": the conversation opened once the notes chat is known, the error view otherwise, the
// direct fallback when the navigation layer declines, and a resolution already under way at start.
#include "features/notes/controllers/notes_chat_bootstrap.h"

#include "services/notes/notes_fixture.h"

namespace notes_chat_bootstrap_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The ports over plain values, recording what the bootstrap asked for.
struct Recorder {
  // Both ids start unresolved, so a test that sets neither ends in the error view. Setting known
  // skips the server, and setting answer decides what the next resolve returns.
  int64_t known = NotesChatService::kUnresolvedChatId;
  int64_t answer = NotesChatService::kUnresolvedChatId;
  // False plays a navigation layer that declines the chat.
  bool accept = true;
  bool split = false;
  int resolves = 0;
  std::vector<int64_t> opened;
  QStringList went;

  // The lambdas hold a pointer to this recorder, so it has to outlive the bootstrap. The tests
  // declare it first, which destroys it last.
  NotesChatBootstrap::Ports ports() {
    NotesChatBootstrap::Ports p;
    p.attach = [] { throw std::runtime_error("no client"); };  // logged, the bootstrap goes on
    p.knownChatId = [this] { return known; };
    p.resolve = [this]() -> QCoro::Task<int64_t> {
      ++resolves;
      // The id goes in as a parameter because parameters are copied into the coroutine's frame,
      // while captures would stay in a lambda object that is gone after this line. The answer is
      // read at each call, so a retry sees a changed value.
      return [](int64_t id) -> QCoro::Task<int64_t> { co_return id; }(answer);
    };
    p.navigateToChat = [this](int64_t id) {
      opened.push_back(id);
      return accept;
    };
    p.isSplitLayout = [this] { return split; };
    p.go = [this](const QString& location) { went << location; };
    return p;
  }
};

using Phase = NotesChatBootstrap::Phase;

TEST(NotesChatBootstrap, KnownIdOpensTheConversationWithoutAskingTheServer) {
  Recorder r;
  r.known = 42;
  NotesChatBootstrap bootstrap(r.ports());
  bootstrap.start();
  ASSERT_TRUE(waitUntil([&] { return bootstrap.state().phase == Phase::navigating; }));
  EXPECT_EQ(r.resolves, 0);
  EXPECT_EQ(r.opened, std::vector<int64_t>{42});
  // A second start in the navigating phase must not push the conversation again.
  bootstrap.start();
  EXPECT_EQ(r.opened.size(), 1u) << "never opened twice";
}

TEST(NotesChatBootstrap, ErrorViewThenRetryAndBack) {
  Recorder r;
  NotesChatBootstrap bootstrap(r.ports());
  bootstrap.start();
  ASSERT_TRUE(waitUntil([&] { return bootstrap.state().phase == Phase::error; }));
  EXPECT_EQ(bootstrap.state().errorMessage, NotesChatBootstrap::kErrorMessage);
  EXPECT_TRUE(r.opened.empty());
  // The answer changes between the two attempts, so only a retry that really asks again can reach
  // the chat.
  r.answer = 7;
  bootstrap.retry();
  ASSERT_TRUE(waitUntil([&] { return bootstrap.state().phase == Phase::navigating; }));
  // One resolve came from start and one from retry.
  EXPECT_EQ(r.resolves, 2);
  EXPECT_EQ(r.opened, std::vector<int64_t>{7});
  bootstrap.cancel();
  // The list holds this one location, so the accepted navigation before it did not use the router
  // as well.
  EXPECT_EQ(r.went, QStringList{"/?tab=0"});
}

TEST(NotesChatBootstrap, DeclinedNavigationFallsBackToTheRouter) {
  struct Case {
    bool split;
    const char* location;
  };
  // With a split layout the chat is a query parameter of the root page; otherwise its id is part
  // of the path. Both carry the percent-encoded title and the notes type.
  const std::vector<Case> cases = {
      {true, "/?chatId=5&title=%D0%97%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B8&type=notes"},
      {false, "/chat/5?title=%D0%97%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B8&type=notes"},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.known = 5;
    r.accept = false;
    r.split = c.split;
    NotesChatBootstrap bootstrap(r.ports());
    bootstrap.start();
    // The router's call is awaited and not a phase, since the location is what this test checks.
    ASSERT_TRUE(waitUntil([&] { return !r.went.isEmpty(); })) << c.location;
    EXPECT_EQ(r.went, QStringList{QString::fromLatin1(c.location)});
  }
}

class NotesBootstrapAtStartTest : public NotesFixture {};

TEST_F(NotesBootstrapAtStartTest, OpeningRightAfterStartWaitsForTheRunningResolution) {
  // The stall is set up before the service attaches, so that the first resolution already runs
  // into it.
  routes.notes->setResolution(FakeNotesServer::Resolution::stalled);
  routes.notes->stallOn(clock, 1s);
  notes = std::make_unique<NotesChatService>(*prefs, clock, &keyboard, kA);
  notes->attachApiService(api.get());  // the chat list's attach at start: its resolution runs
  // The request has to be on the server before the bootstrap starts, or the bootstrap might be the
  // one to send it.
  ASSERT_TRUE(waitUntil([&] { return resolutions() == 1; }));
  Recorder r;
  NotesChatBootstrap::Ports ports = r.ports();
  NotesChatService* service = notes.get();
  // Only these two ports go to the real service; navigation is still recorded and attach still
  // throws. While the server stalls, the service has no resolved id to report, so the bootstrap
  // has to wait for ensureServerBackedChatId.
  ports.knownChatId = [service] { return service->runtimeNotesChatId(); };
  ports.resolve = [service] { return service->ensureServerBackedChatId(false); };
  NotesChatBootstrap bootstrap(std::move(ports));
  bootstrap.start();
  // The clock may move only after the timer is armed; a timer armed later would miss the advance
  // and the stall would not end.
  ASSERT_TRUE(waitForArmedTimer(clock, 1s, 1));
  clock.advance(1s);
  // Leaving the resolving phase ends the wait, so an error shows at once in the next check instead
  // of as a timeout.
  ASSERT_TRUE(waitUntil([&] { return bootstrap.state().phase != Phase::resolving; }));
  EXPECT_EQ(bootstrap.state().phase, Phase::navigating);
  EXPECT_EQ(r.opened, std::vector<int64_t>{routes.notes->notesChatOf(kA)});
  // Still one request: the bootstrap joined the running resolution and did not send its own.
  EXPECT_EQ(resolutions(), 1);
}

}  // namespace

}  // namespace notes_chat_bootstrap_test
