/*
 * Runs the call history manager against a fake HTTP service and real box stores, with one Device
 * per client of an account. Calls are recorded, deleted or restored on a device, and the effect is
 * read from its list, its box, the server's items and the requests received. Syncs and uploads
 * finish in the background, so the helpers wait for a log line, a server count or the synced flag
 * before checking. A manual clock fixes the start times, which decide list order, upload order and
 * the time a download asks from. A device can be rebuilt over its old store to act as a restart.
 */
#include "calls/history/call_history_manager.h"

#include "calls/history/call_history_codec.h"
#include "core/clock.h"
#include "platform/box_store.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_call_history_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <memory>

namespace call_history_manager_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::calls::CallDirection;
using tamrix::calls::CallHistoryCodec;
using tamrix::calls::CallHistoryEntry;
using tamrix::calls::CallHistoryManager;
using tamrix::calls::CallResult;
using namespace tamrix::testing;

namespace {

const QString kHistory = QStringLiteral("/api/v1/webrtc/calls/history");

// One device of an account: its own store directory, REST client and manager.
struct Device {
  // Members are destroyed in reverse order, so the manager goes before the client and the store it
  // works with, and the directory goes after the store opened in it.
  TempDir dir;
  std::unique_ptr<tamrix::platform::BoxStore> store;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<CallHistoryManager> manager;
  QStringList log;

  // Counts log lines containing the text. The tests use it to notice the end of a sync.
  int linesWith(const QString& part) const { return static_cast<int>(log.filter(part).size()); }
};

class CallHistoryManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    auth.install(service);
    // The handlers are installed before the service starts, so no request can arrive ahead of
    // them.
    history.install(service);
    ASSERT_TRUE(service.start());
    slot = auth.addAccount(tamrix::crypto::randomBytes(32));
  }

  // A device signed in as `account` (none: signed out) that opens the box of `boxAccount`.
  Device& addDevice(std::optional<QString> account, std::optional<QString> boxAccount, Device* reuse = nullptr) {
    auto device = std::make_unique<Device>();
    Device& d = reuse ? *reuse : *device;
    // On reuse the store is kept, and with it the boxes written so far; the manager and the client
    // are new, as after a restart.
    if (!reuse) d.store = tamrix::platform::BoxStore::open(d.dir.path());
    // The old manager was built on the old client, so it has to go before the client is replaced
    // below.
    d.manager.reset();
    std::optional<QString> token;
    if (account) token = auth.issueAccessToken(*account);
    d.api = std::make_unique<tamrix::ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, token, &clock});
    // Plain pointers are captured instead of the local reference. They stay good because the
    // Device lives on the heap and does not move when the vector grows.
    tamrix::platform::BoxStore* store = d.store.get();
    QStringList* log = &d.log;
    d.manager = std::make_unique<CallHistoryManager>(CallHistoryManager::Collaborators{
        *d.api, clock, [store] { return store; }, [log](const QString& line) { log->push_back(line); }, nullptr,
        [boxAccount] { return boxAccount; }});
    if (!reuse) devices.push_back(std::move(device));
    return d;
  }

  Device& signedIn() { return addDevice(slot, slot); }

  // Initialises a signed-in device and waits for the sync that follows, so that a forced sync
  // is not dropped as a second one.
  void initializeSynced(Device& device) {
    // A reused device keeps its log, so the wait is for one line more than before, not for the
    // first one.
    const int before = device.linesWith("Синхронизация завершена");
    runTask(device.manager->initialize());
    ASSERT_TRUE(waitUntil([&] { return device.linesWith("Синхронизация завершена") == before + 1; }));
  }

  // Participant 42 is the other side and 7, flagged in the last field, the user. The recorded peer
  // is expected to be 42.
  static CallHistoryManager::FinishedCall talk(const QString& callId, std::chrono::microseconds duration) {
    CallHistoryManager::FinishedCall call;
    call.callId = callId;
    call.callTitle = "Анна";
    call.chatId = 5;
    call.duration = duration;
    call.isOutgoing = true;
    call.participants = {{42, "Анна", std::nullopt, false}, {7, "Я", std::nullopt, true}};
    return call;
  }

  static CallHistoryManager::MissedCall missed(const QString& callId) {
    CallHistoryManager::MissedCall call;
    call.callId = callId;
    call.callerName = "Борис";
    call.callerId = 43;
    call.chatId = 6;
    return call;
  }

  // Records a finished call at the clock's instant and waits until the server holds it.
  void recordUploaded(Device& device, const QString& callId) {
    const size_t before = history.itemsOf(slot).size();
    // One reset allows one recording; without it a second recordCall() would be ignored.
    device.manager->resetCaptureState();
    runTask(device.manager->recordCall(talk(callId, 10s)));
    // The server stores the item before the device has handled the reply, so the synced flag is
    // waited for separately. front() is the new call only if the clock has moved on since the
    // previous one.
    ASSERT_TRUE(waitUntil([&] { return history.itemsOf(slot).size() == before + 1; }));
    ASSERT_TRUE(waitUntil([&] { return device.manager->history().front().synced; }));
  }

  static QStringList callIds(const Device& device) {
    QStringList ids;
    for (const CallHistoryEntry& entry : device.manager->history()) ids.push_back(entry.callId);
    return ids;
  }

  ZoneGuard zone;
  // Stands still until a test advances it, so the expected start times can be worked out by hand.
  tamrix::ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};
  FakeService service;
  FakeAuthServer auth;
  FakeCallHistoryServer history{auth};
  QString slot;
  // Declared last and so destroyed first, while the service and the clock the devices use still
  // exist.
  std::vector<std::unique_ptr<Device>> devices;
};

// A call recorded on one device reaches the account's other device through the server, as the
// same instant, and a later sync asks only for what began after it.
TEST_F(CallHistoryManagerTest, ARecordedCallReachesTheAccountsOtherDeviceAsAUtcInstant) {
  Device& laptop = signedIn();
  Device& desktop = signedIn();
  // Both devices finish their first sync while the server is empty, so the call can reach the
  // desktop only through the forced sync further down.
  initializeSynced(laptop);
  initializeSynced(desktop);

  laptop.manager->resetCaptureState();
  runTask(laptop.manager->recordCall(talk("call-1", 65s)));
  ASSERT_TRUE(waitUntil([&] { return history.itemsOf(slot).size() == 1; }));
  const Json& sent = history.itemsOf(slot).front();
  // The clock shows the end of the call: 09:00:00 minus 65 s gives 08:58:55. The time goes out in
  // UTC whatever the local zone.
  EXPECT_EQ(sent["started_at"], Json("2026-03-01T08:58:55.000Z"));
  EXPECT_EQ(sent["ended_at"], Json("2026-03-01T09:00:00.000Z"));
  EXPECT_EQ(sent["peer_user_id"], Json(42));
  EXPECT_EQ(sent["result"], Json("completed"));

  runTask(desktop.manager->forceSync());
  ASSERT_EQ(callIds(desktop), QStringList{"call-1"});
  const CallHistoryEntry& arrived = desktop.manager->history().front();
  EXPECT_EQ(arrived.startedAt, QDateTime(QDate(2026, 3, 1), QTime(8, 58, 55), Qt::UTC));
  EXPECT_TRUE(arrived.synced);
  EXPECT_EQ(arrived.title, "Анна");
  EXPECT_EQ(arrived.duration, 65s);

  runTask(desktop.manager->forceSync());
  const auto gets = service.requestsTo(kHistory);
  ASSERT_FALSE(gets.empty());
  // The requests of both devices are in this list, and the last is the desktop's second sync. It
  // asks from the start of its newest synced call. FullyDecoded undoes any percent-encoding of the
  // colons.
  EXPECT_EQ(gets.back().query.queryItemValue("since", QUrl::FullyDecoded), "2026-03-01T08:58:55.000Z");
  EXPECT_EQ(gets.back().query.queryItemValue("limit"), "100");
  EXPECT_EQ(callIds(desktop), QStringList{"call-1"});

  // Reopened from its box, the entry is the same instant.
  Device& reopened = addDevice(slot, slot, &desktop);
  runTask(reopened.manager->initialize());
  EXPECT_EQ(reopened.manager->history().front().startedAt.toMSecsSinceEpoch(), arrived.startedAt.toMSecsSinceEpoch());
}

TEST_F(CallHistoryManagerTest, RecordingRulesForOneCall) {
  // There is a box to record into but no access token, so the rules are seen on the local list
  // alone.
  Device& device = addDevice(std::nullopt, slot);
  runTask(device.manager->initialize());

  device.manager->resetCaptureState();
  runTask(device.manager->recordCall(talk("c1", 5s)));
  runTask(device.manager->recordCall(talk("c2", 5s)));  // no reset in between: nothing
  device.manager->resetCaptureState();
  // With no call id one is made from the clock. The participant's name "user 42" is not taken as a
  // title, so the call title is used instead.
  CallHistoryManager::FinishedCall noId = talk("", 0s);
  noId.callId.reset();
  noId.participants = {{42, "user 42", std::nullopt, false}};
  noId.callTitle = "Команда";
  runTask(device.manager->recordCall(noId));
  device.manager->resetCaptureState();
  // No participant is left to name the call, so even this generic title is kept.
  CallHistoryManager::FinishedCall placeholder = talk("c3", 0s);
  placeholder.callTitle = "Входящий звонок";
  placeholder.participants.clear();
  placeholder.isOutgoing = false;
  runTask(device.manager->recordCall(placeholder));

  const auto& list = device.manager->history();
  // c1, the call without an id and c3; c2 fell away for want of a reset. All start from the same
  // clock reading, yet the later recording stands in front.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].callId, "c1");
  // The clock has not moved since the recording, so the generated id can be rebuilt here.
  EXPECT_EQ(list[1].callId, QStringLiteral("local_%1").arg(clock.nowMs()));
  EXPECT_EQ(list[1].title, "Команда");
  EXPECT_EQ(list[1].result, CallResult::cancelled);
  EXPECT_EQ(list[0].title, "Входящий звонок");
  EXPECT_EQ(list[0].result, CallResult::missed);

  // A failed phase outweighs 30 s of talk, and a single microsecond is enough for completed. At
  // zero length the direction decides between cancelled and missed, but only in the ended phase:
  // idle gives cancelled for an incoming call too.
  const struct {
    tamrix::CallPhase phase;
    std::chrono::microseconds duration;
    bool outgoing;
    CallResult result;
  } results[] = {
      {tamrix::CallPhase::failed, 30s, true, CallResult::failed},
      {tamrix::CallPhase::ended, 1us, false, CallResult::completed},
      {tamrix::CallPhase::ended, 0s, true, CallResult::cancelled},
      {tamrix::CallPhase::ended, 0s, false, CallResult::missed},
      {tamrix::CallPhase::idle, 0s, false, CallResult::cancelled},
  };
  for (const auto& r : results) {
    EXPECT_EQ(CallHistoryManager::mapCallResult(r.phase, r.duration, r.outgoing), r.result)
        << static_cast<int>(r.phase) << " " << r.duration.count();
  }
}

TEST_F(CallHistoryManagerTest, MissedCallsAndTheViewedSetFollowTheAccount) {
  const QString other = auth.addAccount(tamrix::crypto::randomBytes(32));
  Device& device = addDevice(std::nullopt, std::nullopt);
  runTask(device.manager->initialize());
  // Signed out: the shared box of earlier versions.
  runTask(device.manager->recordMissedCall(missed("m0")));
  // The id is trimmed and brought to its usual case before use, so this odd spelling selects the
  // account itself.
  runTask(device.manager->setActiveUserId(" " + slot.toLower() + " "));
  EXPECT_EQ(device.manager->activeUserId(), slot);
  EXPECT_EQ(callIds(device), QStringList{"m0"});
  // The signed-out call was moved, not copied: it is in the account's list and the shared box is
  // empty.
  EXPECT_TRUE(device.store->openBox("call_history")->isEmpty());

  device.manager->resetCaptureState();
  runTask(device.manager->recordMissedCall(missed("m1")));
  runTask(device.manager->recordMissedCall(missed("m0")));  // already listed
  EXPECT_EQ(device.manager->history().size(), 2u);
  // m0 counts although it was recorded before the account was set, and recording it again added
  // nothing.
  EXPECT_EQ(device.manager->unviewedMissedCount(), 2);
  device.manager->markMissedAsViewed();
  EXPECT_EQ(device.manager->unviewedMissedCount(), 0);
  clock.advance(1s);
  runTask(device.manager->recordMissedCall(missed("m2")));
  // Only the call that came after the marking is counted; the two viewed ones stay viewed.
  EXPECT_EQ(device.manager->unviewedMissedCount(), 1);
  device.manager->markMissedAsViewed();

  runTask(device.manager->setActiveUserId(other));
  EXPECT_TRUE(device.manager->history().empty());
  runTask(device.manager->setActiveUserId(slot));
  EXPECT_EQ(device.manager->history().size(), 3u);
  // The calls come back from the account's box, but the viewed set does not survive the switch, so
  // all three count as new again.
  EXPECT_EQ(device.manager->unviewedMissedCount(), 3);
}

// The 51st entry leaves the list but not the box; every unsynced record of the box goes up,
// newest first, fifty per sync.
TEST_F(CallHistoryManagerTest, EveryUnsyncedRecordOfTheBoxIsUploadedNewestFirst) {
  Device& device = signedIn();
  tamrix::platform::Box* box = device.store->openBox("call_history_" + slot);
  // old-00 to old-59 start one minute apart, so the number in the id gives the order in time. The
  // padding to two digits keeps the ids equal in length.
  for (int i = 0; i < 60; ++i) {
    CallHistoryEntry entry;
    entry.id = entry.callId = QStringLiteral("old-%1").arg(i, 2, 10, QLatin1Char('0'));
    entry.title = "A";
    entry.startedAt = QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60);
    ASSERT_TRUE(box->putBytes(entry.callId, CallHistoryCodec::encode(entry)));
  }
  // Closed so that the manager opens the prepared box itself when it initialises.
  device.store->closeBox("call_history_" + slot);
  runTask(device.manager->initialize());
  EXPECT_EQ(device.manager->history().size(), 50u);
  EXPECT_EQ(device.manager->history().front().callId, "old-59");
  ASSERT_TRUE(waitUntil([&] { return device.linesWith("Синхронизация завершена") == 1; }));
  const auto posts = service.requestsTo(kHistory);
  std::vector<QString> order;
  for (const auto& request : posts) {
    // The download requests go to the same path, so only the POSTs are read for the upload order.
    if (request.method == "POST") order.push_back(tamrix::toQString(request.json()->at("call_id").get<std::string>()));
  }
  ASSERT_EQ(order.size(), 50u);
  // Fifty of the sixty go up, newest first: old-59 down to old-10. The last ten of these are not
  // hidden by the list limit, and old-09 to old-00 wait for the next sync.
  EXPECT_EQ(order.front(), "old-59");
  EXPECT_EQ(order.back(), "old-10");
  runTask(device.manager->forceSync());
  EXPECT_EQ(history.itemsOf(slot).size(), 60u);
  EXPECT_EQ(service.countOf("POST", kHistory), 60);
  // By now each record is marked as synced, so a third sync sends nothing.
  runTask(device.manager->forceSync());
  EXPECT_EQ(service.countOf("POST", kHistory), 60);
}

TEST_F(CallHistoryManagerTest, ADamagedRecordIsDroppedAndTheRestStaysReadable) {
  Device& device = addDevice(std::nullopt, slot);
  tamrix::platform::Box* box = device.store->openBox("call_history_" + slot);
  CallHistoryEntry good;
  good.id = good.callId = "good";
  good.title = "A";
  good.startedAt = clock.nowUtc();
  ASSERT_TRUE(box->putBytes("good", CallHistoryCodec::encode(good)));
  // The first 20 bytes of a readable record, stored under its own key, so the two records differ
  // only in the cut.
  ASSERT_TRUE(box->putBytes("bad", CallHistoryCodec::encode(good).left(20)));
  device.store->closeBox("call_history_" + slot);

  runTask(device.manager->initialize());
  EXPECT_EQ(callIds(device), QStringList{"good"});
  EXPECT_EQ(device.linesWith("повреждённая запись bad"), 1);
  // The damaged record is removed from the box as well as left out of the list, so it would not be
  // met again at the next start.
  EXPECT_FALSE(device.store->openBox("call_history_" + slot)->containsKey("bad"));
  // Moves the new call's start past that of "good", which puts it in front.
  clock.advance(1s);
  runTask(device.manager->recordMissedCall(missed("after")));
  EXPECT_EQ(callIds(device), (QStringList{"after", "good"}));
}

// A delete keeps the server's copy through the undo window: an undo then changes nothing there,
// a sync in the window does not bring the call back, and only a closed window deletes it.
TEST_F(CallHistoryManagerTest, UndoKeepsTheServerCopyAndADeleteSurvivesARestart) {
  Device& device = signedIn();
  initializeSynced(device);
  // The slash in the id is deliberate: it has to be encoded when the id becomes part of a request
  // path.
  recordUploaded(device, "a/1");
  clock.advance(1min);
  recordUploaded(device, "b");
  // A copy taken while the entry is synced, as an undo would hold it. Index 1 is the older call,
  // since "b" started a minute later.
  const CallHistoryEntry first = device.manager->history()[1];
  const int postsBefore = service.countOf("POST", kHistory);

  EXPECT_FALSE(runTask(device.manager->deleteEntry("unlisted")));
  EXPECT_TRUE(runTask(device.manager->deleteEntry("a/1")));
  // The server still returns the call during this sync, so the device has to remember the pending
  // delete and leave the item out.
  runTask(device.manager->forceSync());
  EXPECT_EQ(service.countOf("DELETE", kHistory + "/a/1"), 0);
  EXPECT_EQ(callIds(device), QStringList{"b"});
  EXPECT_EQ(history.itemsOf(slot).size(), 2u);
  runTask(device.manager->restoreEntry(first));
  EXPECT_EQ(callIds(device), (QStringList{"b", "a/1"}));
  // The entry comes back still marked as synced, which is why no upload follows and the POST count
  // stays the same.
  EXPECT_TRUE(device.manager->history()[1].synced);
  EXPECT_EQ(service.countOf("POST", kHistory), postsBefore);

  // Deleted and confirmed: the server's copy goes, by a percent-encoded id; an undo after that
  // uploads the call again.
  EXPECT_TRUE(runTask(device.manager->deleteEntry("a/1")));
  runTask(device.manager->confirmDelete("a/1"));
  ASSERT_EQ(history.itemsOf(slot).size(), 1u);
  bool encoded = false;
  // The raw target is examined because the path used for counting is already decoded, where a/1
  // and a%2F1 look alike.
  for (const auto& request : service.requests()) {
    if (request.method == "DELETE") encoded = request.target.endsWith("/webrtc/calls/history/a%2F1");
  }
  EXPECT_TRUE(encoded);
  // The same copy still says synced, but the server's item is gone after the confirmation, so here
  // the restore has to upload it again.
  runTask(device.manager->restoreEntry(first));
  ASSERT_TRUE(waitUntil([&] { return history.itemsOf(slot).size() == 2u; }));
  ASSERT_TRUE(waitUntil([&] { return device.manager->history()[1].synced; }));

  // Deleted, and the program ends with the undo toast still open: the next run deletes it.
  EXPECT_TRUE(runTask(device.manager->deleteEntry("b")));
  // Ends the manager without confirmDelete(), so the delete is still pending in what the store
  // keeps.
  device.manager->dispose();
  const int deletesBefore = service.countOf("DELETE", kHistory + "/b");
  Device& restarted = addDevice(slot, slot, &device);
  // The new manager finds the pending delete and sends it during its first sync, which is why the
  // count is read before the restart.
  initializeSynced(restarted);
  EXPECT_EQ(service.countOf("DELETE", kHistory + "/b"), deletesBefore + 1);
  EXPECT_EQ(history.itemsOf(slot).size(), 1u);
  runTask(restarted.manager->forceSync());
  EXPECT_EQ(callIds(restarted), QStringList{"a/1"});
}

// The download asks for what began after the newest synced listed call; an item already listed
// is skipped, one only in the box (pushed out of the list) replaces that record.
TEST_F(CallHistoryManagerTest, ADownloadSkipsListedCallsAndReplacesOnesOnlyInTheBox) {
  Device& device = signedIn();
  tamrix::platform::Box* box = device.store->openBox("call_history_" + slot);
  // The inclusive bound makes one entry more than the list holds: c00 to c50, with c00, the
  // oldest, left only in the box.
  for (int i = 0; i <= CallHistoryManager::kListLimit; ++i) {
    CallHistoryEntry entry;
    entry.id = entry.callId = QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'));
    entry.title = "here";
    entry.synced = true;
    entry.startedAt = QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60);
    ASSERT_TRUE(box->putBytes(entry.callId, CallHistoryCodec::encode(entry)));
  }
  device.store->closeBox("call_history_" + slot);
  // One id that is only in the box and one that is listed, offered with the same server title and
  // time, so a different outcome comes from where the device holds them.
  for (const char* callId : {"c00", "c50"}) {
    history.itemsOf(slot).push_back(Json{{"id", std::string("srv-") + callId},
                                         {"call_id", callId},
                                         {"peer_name", "server"},
                                         {"started_at", "2026-02-02T00:00:00+03:00"}});
  }
  initializeSynced(device);
  const auto gets = service.requestsTo(kHistory);
  // Everything in the box is synced already, so the one request is the download and no upload
  // accompanies it.
  ASSERT_EQ(gets.size(), 1u);
  // c50 is the newest listed call and starts 50 minutes after midnight.
  EXPECT_EQ(gets.front().query.queryItemValue("since", QUrl::FullyDecoded), "2026-02-01T00:50:00.000Z");

  const auto& list = device.manager->history();
  // The fifty listed calls plus c00 from the server: the download adds to the list without cutting
  // it back to the limit.
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list.front().callId, "c00");
  EXPECT_EQ(list.front().title, "server");
  // Midnight at +03:00 is 21:00 UTC of the day before, later than c50 at 00:50, so c00 moves from
  // oldest to first.
  EXPECT_EQ(list.front().startedAt, QDateTime(QDate(2026, 2, 1), QTime(21, 0), Qt::UTC));
  // Read straight from the box to show that the stored record was replaced too: it now has the
  // server's id.
  const auto stored = CallHistoryCodec::decode(*device.store->openBox("call_history_" + slot)->bytes("c00"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, "srv-c00");
  EXPECT_TRUE(stored->synced);
  EXPECT_EQ(list[1].callId, "c50");
  // The title from the device shows that the server's item for c50 was skipped, not merged.
  EXPECT_EQ(list[1].title, "here");
}

}  // namespace

}  // namespace call_history_manager_test
