/*
 * Runs the contact details controller against scripted sources and checks the state it holds
 * before and after refresh(). A test sets up Sources, passes its ports and the opener's map to a
 * controller, runs the refresh to its end and reads state(). The ports point back into the Sources
 * object, so it has to outlive the controller, and a flag changed between two refreshes takes
 * effect in the second. The tests cover a full refresh, parts that fail on their own, and a person
 * without a slot id.
 */
#include "features/contacts/controllers/contact_details_controller.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace contact_details_controller_test {

using tamrix::Contact;
using tamrix::ContactDetailsController;
using tamrix::ContactDetailsPorts;
using tamrix::ContactDetailsState;
using tamrix::ContactPublicKey;
using tamrix::Json;
using tamrix::OutgoingEncryptionDecision;
using tamrix::OutgoingEncryptionMode;
using tamrix::testing::runTask;

namespace {

// Built without a time zone, so it is local time.
const QDateTime kNow(QDate(2025, 1, 18), QTime(12, 0));

// What the page's sources answer; a source set to fail throws.
struct Sources {
  bool chatsFail = false;
  bool avatarsFail = false;
  // The id 3 and its path differ from the opener's picture, so a test can tell whether the gallery
  // or the fallback is shown.
  Json avatars = Json{{"avatars", Json::array({Json{{"id", 3}, {"avatar_url", "/a/3.png"}, {"is_main", true}}})}};
  // The spaces around the text are there to be trimmed.
  std::optional<QString> about = QString(" С сервера ");
  std::vector<Json> decidedFor;
  int chatReads = 0;

  ContactDetailsPorts ports() {
    ContactDetailsPorts p;
    p.baseUrl = "https://api.example";
    p.now = [] { return kNow; };
    p.contact = [](QString slot) -> QCoro::Task<std::optional<Contact>> {
      Contact c;
      c.id = slot;
      c.userId = 42;
      co_return c;
    };
    // The capture lives in the lambda, not in the coroutine's frame, so the ports must stay alive
    // until the task is done.
    p.about = [this](QString) -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> text = about;
      co_return text;
    };
    p.storedKey = [](int64_t userId) -> QCoro::Task<std::optional<ContactPublicKey>> {
      ContactPublicKey key;
      key.userId = userId;
      key.publicKey = "RSA-PUBLIC:v1:ab:10001";
      key.source = "server";
      co_return key;
    };
    p.chats = [this]() -> QCoro::Task<Json> {
      // Counted before the failure is thrown, so a failed read counts too.
      ++chatReads;
      // Thrown inside a coroutine, the exception waits in the task and comes out where the
      // controller awaits it.
      if (chatsFail) throw std::runtime_error("[503] chats");
      // The second member carries the contact's user id 42 and the slot id in lower case, while
      // the opener's map spells it BOB001.
      co_return Json::array(
          {Json{{"id", 8},
                {"type", "direct"},
                {"members", Json::array({Json{{"user_id", 1}}, Json{{"user_id", 42}, {"slot_id", "bob001"}}})}}});
    };
    p.avatars = [this](int64_t) -> QCoro::Task<Json> {
      if (avatarsFail) throw std::runtime_error("[500] avatars");
      Json reply = avatars;
      co_return reply;
    };
    p.decision = [this](Json members) -> QCoro::Task<OutgoingEncryptionDecision> {
      // Keeps what the controller passed in, so a test can check which members the decision was
      // asked about.
      decidedFor.push_back(members);
      OutgoingEncryptionDecision decision;
      decision.mode = OutgoingEncryptionMode::e2eServer;
      co_return decision;
    };
    return p;
  }
};

const Json kPerson{
    {"slot_id", "BOB001"}, {"display_name", "Боб"}, {"avatar_url", "/snapshot.png"}, {"about", "из карты"}};

TEST(ContactDetailsController, TheSnapshotShowsAtOnceAndTheRefreshFillsTheRest) {
  Sources sources;
  ContactDetailsController controller(kPerson, sources.ports());
  // No spinner for a person with a slot id: the opener's avatar stands in.
  EXPECT_EQ(controller.state().body(), ContactDetailsState::Body::cards);
  ASSERT_EQ(controller.state().avatars.size(), 1u);
  // The opener's map holds a path only; the controller puts the base URL in front of it.
  EXPECT_EQ(controller.state().avatars.front().url, "https://api.example/snapshot.png");

  runTask(controller.refresh());
  const ContactDetailsState& state = controller.state();
  EXPECT_FALSE(state.loading);
  // The server's text, trimmed, replaces the one from the opener's map.
  EXPECT_EQ(state.about, "С сервера");
  ASSERT_TRUE(state.directChat);
  EXPECT_EQ(state.directChat->id, 8);
  ASSERT_EQ(state.avatars.size(), 1u);
  EXPECT_EQ(state.avatars.front().id, 3);
  // The book entry's user id reaches the key store and the decision, which reads the direct chat.
  ASSERT_TRUE(state.storedKey);
  EXPECT_EQ(state.storedKey->userId, 42);
  ASSERT_EQ(sources.decidedFor.size(), 1u);
  // Two entries are the two members of chat 8, which shows that the chats were read before the
  // decision was asked for.
  EXPECT_EQ(sources.decidedFor.front().size(), 2u);
  EXPECT_TRUE(state.qrAllowed());
}

TEST(ContactDetailsController, AFailedPartKeepsTheSnapshotAndARetryClearsTheError) {
  Sources sources;
  sources.chatsFail = true;
  sources.avatarsFail = true;
  // No text from the server, so the one in the opener's map has to remain.
  sources.about.reset();
  ContactDetailsController controller(kPerson, sources.ports());
  runTask(controller.refresh());
  // The text of the chats exception becomes the page's error, yet the body stays on the cards
  // because the snapshot can still be shown.
  EXPECT_EQ(controller.state().error, "[503] chats");
  EXPECT_EQ(controller.state().body(), ContactDetailsState::Body::cards);
  EXPECT_EQ(controller.state().avatars.front().url, "https://api.example/snapshot.png");

  // Only the chats recover here; the gallery goes on failing, which shows that the two errors are
  // kept apart.
  sources.chatsFail = false;
  runTask(controller.refresh());
  EXPECT_FALSE(controller.state().error);
  // The gallery failed again: its warning, the fallback in its place; the map's text stays.
  EXPECT_EQ(controller.state().avatarsError, "[500] avatars");
  EXPECT_EQ(controller.state().avatars.front().url, "https://api.example/snapshot.png");
  EXPECT_EQ(controller.state().about, "из карты");

  // A reply without usable entries falls back silently and clears the warning.
  sources.avatarsFail = false;
  // The reply arrives but its `avatars` is text, not an array: that counts as no gallery and not
  // as a failure.
  sources.avatars = Json{{"avatars", "none"}};
  runTask(controller.refresh());
  EXPECT_FALSE(controller.state().avatarsError);
  EXPECT_EQ(controller.state().avatars.front().url, "https://api.example/snapshot.png");
}

TEST(ContactDetailsController, WithoutASlotIdNothingIsAskedAndTheErrorShows) {
  Sources sources;
  ContactDetailsController controller(Json{{"display_name", "Боб"}}, sources.ports());
  // With no slot id there is no snapshot to stand on, so the page starts with the spinner and
  // turns to the error only once refresh() has run.
  EXPECT_EQ(controller.state().body(), ContactDetailsState::Body::loading);
  runTask(controller.refresh());
  EXPECT_EQ(controller.state().error, "Не удалось определить Slot ID контакта");
  EXPECT_EQ(controller.state().body(), ContactDetailsState::Body::error);
  EXPECT_EQ(sources.chatReads, 0);
  EXPECT_FALSE(controller.state().qrAllowed());
}

}  // namespace

}  // namespace contact_details_controller_test
