// The chat screens' start-up: the chat list screen's start and release orders through a
// recording set of ports, its add button and share-mode contacts on the test clock, the chat
// info screen's first tab, and the add-members sheet's choice.
#include "features/chat_list/controllers/tab/chat_screen_startup.h"

#include "features/chat_creation/controllers/add_members_selection.h"
#include "features/chat_info/controllers/chat_info_tabs.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <QCoroSignal>
#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using tamrix::ChatListStatus;
using tamrix::ChatScreenStartup;
using tamrix::Json;
using tamrix::testing::waitUntil;

namespace {

class Gate : public QObject {
  Q_OBJECT
public:
  void open() { Q_EMIT opened(); }
Q_SIGNALS:
  void opened();
};

class RecordingPorts final : public tamrix::ChatScreenPorts {
public:
  // A contacts load still held when the test ends goes on then, so its waiters end too. The gate's
  // signal reaches its waiter queued: delivered here, while the ports still exist, not dropped
  // with the gate.
  ~RecordingPorts() override {
    contactsGate.open();
    QCoreApplication::sendPostedEvents(&contactsGate);
  }
  QStringList calls;
  ChatListStatus status = ChatListStatus::loading;
  Gate contactsGate;
  bool failContacts = false;
  bool resumed = false;
  std::vector<tamrix::Contact> contacts{tamrix::Contact::fromJson(Json{{"id", "ABC123"}})};

  void attachNotesApi() override { calls << "notes.api"; }
  void attachNotesChatService() override { calls << "notes.chat"; }
  void attachNotesAuth() override { calls << "notes.auth"; }
  void createController() override { calls << "controller.create"; }
  void initController() override { calls << "controller.init"; }
  ChatListStatus controllerStatus() const override { return status; }
  QCoro::Task<std::vector<tamrix::Contact>> loadLocalContacts() override {
    calls << "contacts.load";
    co_await qCoro(&contactsGate, &Gate::opened);
    resumed = true;
    if (failContacts) throw std::runtime_error("no contacts");
    std::vector<tamrix::Contact> out = contacts;
    co_return out;
  }
  void disposeController() override { calls << "controller.dispose"; }
  void removeFoldersBarOverlay(bool notify) override { calls << QString("overlay.remove:%1").arg(notify); }
};

}  // namespace

TEST(ChatScreenStartupTest, StartsAndReleasesInOrder) {
  tamrix::ManualClock clock;
  RecordingPorts ports;
  ChatScreenStartup screen(ports, clock);
  screen.initState();
  // The contacts wait for a share: a screen that never shares loads no copy of the book.
  EXPECT_EQ(ports.calls, QStringList({"notes.api", "notes.chat", "notes.auth", "controller.create", "controller.init"}));
  EXPECT_TRUE(screen.isListening());
  ports.calls.clear();
  screen.dispose();
  EXPECT_FALSE(screen.isListening());
  EXPECT_EQ(ports.calls, QStringList({"controller.dispose", "overlay.remove:0"}));
  screen.dispose();
  EXPECT_EQ(ports.calls.size(), 2);
}

TEST(ChatScreenStartupTest, TheAddButtonAppearsOnceOnTheFirstLoadAndStays) {
  tamrix::ManualClock clock;
  RecordingPorts ports;
  ChatScreenStartup screen(ports, clock);
  screen.initState();
  screen.onControllerUpdate();
  EXPECT_FALSE(screen.fabStarted());
  EXPECT_EQ(clock.activeTimerCount(), 0);
  ports.status = ChatListStatus::loaded;
  screen.onControllerUpdate();
  ASSERT_TRUE(screen.fabStarted());
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 256ms));
  const double half = screen.fabValue();
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 1);
  // A reload in the middle neither restarts nor reverses it.
  ports.status = ChatListStatus::loading;
  screen.onControllerUpdate();
  ports.status = ChatListStatus::loaded;
  screen.onControllerUpdate();
  EXPECT_DOUBLE_EQ(screen.fabValue(), half);
  while (clock.monotonicMs() <= 256 + ChatScreenStartup::kFabMs) clock.advance(16ms);
  EXPECT_DOUBLE_EQ(screen.fabValue(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);
  ports.status = ChatListStatus::loading;
  screen.onControllerUpdate();
  EXPECT_DOUBLE_EQ(screen.fabValue(), 1);
}

TEST(ChatScreenStartupTest, ShareContactsAreHeldOnlyWhileAShareIsPendingAndTheScreenLives) {
  tamrix::ManualClock clock;
  {
    RecordingPorts ports;
    ChatScreenStartup screen(ports, clock);
    screen.initState();
    screen.wantShareContacts(true);
    screen.wantShareContacts(true);
    EXPECT_EQ(ports.calls.count("contacts.load"), 1);
    EXPECT_TRUE(screen.shareContacts().empty());
    ports.contactsGate.open();
    ASSERT_TRUE(waitUntil([&] { return !screen.shareContacts().empty(); }));
    EXPECT_EQ(screen.shareContacts().front().id, "ABC123");
    // The share ends: the copy goes; the next share loads the book again.
    screen.wantShareContacts(false);
    EXPECT_TRUE(screen.shareContacts().empty());
    screen.wantShareContacts(true);
    EXPECT_EQ(ports.calls.count("contacts.load"), 2);
  }
  // A load left before it ends (its share ended, or the screen was released) keeps nothing.
  for (const bool released : {false, true}) {
    RecordingPorts ports;
    ChatScreenStartup screen(ports, clock);
    int changes = 0;
    QObject::connect(&screen, &ChatScreenStartup::shareContactsChanged, [&] { ++changes; });
    screen.initState();
    screen.wantShareContacts(true);
    if (released)
      screen.dispose();
    else
      screen.wantShareContacts(false);
    ports.contactsGate.open();
    ASSERT_TRUE(waitUntil([&] { return ports.resumed; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.shareContacts().empty()) << released;
    EXPECT_EQ(changes, 0) << released;
    if (released) {
      // Released, it starts nothing more.
      screen.wantShareContacts(false);
      screen.wantShareContacts(true);
      EXPECT_EQ(ports.calls.count("contacts.load"), 1);
    }
  }
  {
    RecordingPorts ports;
    ports.failContacts = true;
    ChatScreenStartup screen(ports, clock);
    screen.initState();
    screen.wantShareContacts(true);
    ports.contactsGate.open();
    ASSERT_TRUE(waitUntil([&] { return ports.resumed; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.shareContacts().empty());
  }
}

TEST(ChatInfoTabsTest, FirstTabFromTheName) {
  struct Case {
    std::optional<QString> name;
    int group, other;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0, 0},     {QString("members"), 0, 0}, {QString("media"), 1, 1},
      {QString("links"), 2, 1}, {QString("files"), 0, 0},   {QString(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tamrix::ChatInfoTabs::tabIndexFromName(c.name, true), c.group) << c.name.value_or("none").toStdString();
    EXPECT_EQ(tamrix::ChatInfoTabs::tabIndexFromName(c.name, false), c.other) << c.name.value_or("none").toStdString();
  }
  for (const char* type : {"group", "channel", "notification", "external_channel"})
    EXPECT_TRUE(tamrix::ChatInfoTabs::isGroupLike(type)) << type;
  for (const char* type : {"direct", "", "secret"}) EXPECT_FALSE(tamrix::ChatInfoTabs::isGroupLike(type)) << type;
  EXPECT_EQ(tamrix::ChatInfoTabs::tabCount(true), 3);
  EXPECT_EQ(tamrix::ChatInfoTabs::tabCount(false), 2);
}

TEST(AddMembersSelectionTest, SubmitsOnlyAChoiceAndCancelGivesNothing) {
  tamrix::AddMembersSelection sheet({Json{{"slot_id", " abc123 "}, {"display_name", "Анна"}}, Json{{"id", "def456"}},
                                     Json{{"slot_id", "  "}}, Json{{"name", "Без id"}},
                                     Json{{"slot_id", nullptr}, {"id", 77}}});
  ASSERT_EQ(sheet.entries().size(), 3u);
  EXPECT_EQ(sheet.entries()[0].slotId, "ABC123");
  EXPECT_EQ(sheet.entries()[1].slotId, "DEF456");
  EXPECT_EQ(sheet.entries()[2].slotId, "77");
  EXPECT_FALSE(sheet.canSubmit());
  EXPECT_EQ(sheet.submit(), std::nullopt);
  sheet.toggle("ABC123");
  EXPECT_TRUE(sheet.canSubmit());
  const auto chosen = sheet.submit();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, QSet<QString>({"ABC123"}));
  // The result is a copy: later changes of the sheet do not reach it.
  sheet.toggle("DEF456");
  EXPECT_EQ(chosen->size(), 1);
  sheet.setSelectedIds({});
  EXPECT_FALSE(sheet.canSubmit());
}

#include "chat_screen_startup_test.moc"
