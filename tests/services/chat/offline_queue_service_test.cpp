// The offline queue on one box store: what is posted on every attempt and after a restart, the
// strict reading of stored entries, the attempt rules, and the queue of each account slot.
#include "services/chat/offline_queue_service.h"

#include "core/one_shot_latch.h"
#include "platform/box_store.h"
#include "providers/connectivity_provider.h"
#include "providers/system_network_link_source.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/e2e/message_encryption_fixture.h"
#include "support/clock_waits.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Senders as the program builds them: free coroutines over what they are given, no captures.
QCoro::Task<bool> postThrough(ChatApiService* chatApi, QueuedMessage message) {
  auto task = chatApi->sendPreparedBody(message.chatId, *message.extraFields);
  co_await task;
  co_return true;
}

struct Calls {
  std::vector<QueuedMessage> seen;
  std::shared_ptr<OneShotLatch<void>> gate;  // when set, each send waits for it
  bool answer = false;
};

QCoro::Task<bool> recordAndAnswer(std::shared_ptr<Calls> calls, QueuedMessage message) {
  calls->seen.push_back(message);
  if (auto gate = calls->gate) co_await gate->wait();
  co_return calls->answer;
}

OfflineQueueService::Sender recorder(std::shared_ptr<Calls> calls) {
  return [calls](QueuedMessage m) { return recordAndAnswer(calls, std::move(m)); };
}

class OfflineQueue : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    store = platform::BoxStore::open(dir.file("boxes"));
    ASSERT_TRUE(store);
    slots.setActiveSlot(QStringLiteral("AAAAAA"));
    queueObserver = LeveledLogger::setObserver([this](LeveledLogger::Level, const QString& name, const QString& line) {
      if (name == QLatin1String("OfflineQueueService")) lines << line;
    });
  }
  void TearDown() override {
    queue.reset();
    LeveledLogger::setObserver(queueObserver);
    MessageEncryptionFixture::TearDown();
  }

  std::unique_ptr<OfflineQueueService> make(OfflineQueueService::Sender sender, bool online = true) {
    auto made = std::make_unique<OfflineQueueService>(store.get(), slots, queueClock);
    runTask(made->initialize([online] { return online; }, std::move(sender)));
    return made;
  }

  Json storedQueue(const QString& box) const {
    platform::Box* b = store->openBox(box);
    if (!b) return nullptr;
    const auto text = b->get("queue");
    return text ? *parseJson(text->get<std::string>()) : Json();
  }

  std::unique_ptr<platform::BoxStore> store;
  ManualIdentity slots;
  ManualClock queueClock;
  std::unique_ptr<OfflineQueueService> queue;
  QStringList lines;
  LeveledLogger::Observer queueObserver;
};

TEST_F(OfflineQueue, TheFirstBodyIsPostedByteForByteOnEveryAttemptAndAfterARestart) {
  // The server turns the first two posts away, then takes the message.
  int posts = 0;
  std::vector<QByteArray> bodies;
  service.on("POST", "/api/v1/chat/5/messages", [&](const RecordedRequest& request) {
    bodies.push_back(request.body);
    return ++posts <= 2 ? FakeResponse::json(Json{{"detail", "later"}}, 400)
                        : FakeResponse::json(Json{{"id", 1}, {"client_message_id", "cmsg-5-1"}}, 201);
  });
  IdempotentPayloadMemory sent(apiClock);
  ChatApiService chatApi(*api, identity, *messages, apiClock, sent);
  OfflineQueueService::Sender sender = [chatApi = &chatApi](QueuedMessage m) {
    return postThrough(chatApi, std::move(m));
  };
  // The body of the message's first send: ciphertext fields, a double and the client id.
  Json body = Json::object();
  body["text"] = "";
  body["encrypted"] = true;
  body["encrypted_text"] = "Y2lwaGVy";
  body["nonce"] = "bm9uY2U=";
  body["weight"] = 1.0;
  body["client_message_id"] = "cmsg-5-1";

  queue = make(sender);
  queue->enqueue(5, "секрет", std::nullopt, "cmsg-5-1", body);
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return !queue->isFlushing() && posts == 1; }));
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kRetryDelay));
  ASSERT_TRUE(waitUntil([&] { return !queue->isFlushing() && posts == 2; }));
  ASSERT_EQ(queue->queue().size(), 1u);
  EXPECT_EQ(queue->queue().front().retryCount, 2);

  // A new program instance on the same store.
  queue.reset();
  store->closeAll();
  IdempotentPayloadMemory restartedSent(apiClock);
  ChatApiService restarted(*api, identity, *messages, apiClock, restartedSent);
  queue = make([chatApi = &restarted](QueuedMessage m) { return postThrough(chatApi, std::move(m)); });
  ASSERT_EQ(queue->queue().size(), 1u);
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return posts == 3 && queue->queue().empty(); }));

  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[0]);
  EXPECT_EQ(bodies[2], bodies[0]);
  EXPECT_TRUE(bodies[0].contains("\"client_message_id\":\"cmsg-5-1\""));
  EXPECT_TRUE(bodies[0].contains("\"weight\":1.0"));
  EXPECT_FALSE(bodies[0].contains("секрет"));
  EXPECT_EQ(storedQueue("offline_queue_AAAAAA"), Json::array());
}

TEST_F(OfflineQueue, AStoredEntryOfTheWrongShapeEndsTheReadingWithTheEntriesBeforeIt) {
  auto entry = [](const char* id) {
    return Json{{"id", id},
                {"chatId", 3},
                {"content", "x"},
                {"replyToMessageId", nullptr},
                {"fileId", nullptr},
                {"clientMessageId", id},
                {"extraFields", nullptr},
                {"createdAt", "2026-01-01T10:00:00.000"},
                {"retryCount", nullptr},
                {"error", nullptr}};
  };
  Json list = Json::array({entry("q_1"), entry("q_2"), entry("q_3"), entry("q_4")});
  list[2].erase("chatId");
  ASSERT_TRUE(store->openBox("offline_queue_AAAAAA")->put("queue", Json(list.dump())));

  auto calls = std::make_shared<Calls>();
  queue = make(recorder(calls), false);
  ASSERT_EQ(queue->queue().size(), 2u);
  EXPECT_EQ(queue->queue()[1].id, "q_2");
  EXPECT_EQ(queue->queue()[0].retryCount, 0);
  EXPECT_EQ(lines.filter("⚠️ Queue load error: chatId is not an integer").size(), 1);

  // Offline: the attempt waits for the next trigger.
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  EXPECT_TRUE(calls->seen.empty());
  EXPECT_EQ(lines.filter("📴 Offline, queue waits (2)").size(), 1);
  EXPECT_EQ(queueClock.activeTimerCount(), 0);
}

TEST_F(OfflineQueue, EnqueuesWithinTheDelayShareOneFlushAndEachEntryGetsEightAttempts) {
  auto calls = std::make_shared<Calls>();
  queue = make(recorder(calls));
  const QString first = queue->enqueue(9, "один", std::nullopt, "c1");
  queueClock.advance(100ms);
  const QString second = queue->enqueue(9, "два", QStringLiteral("m7"), "c2");
  EXPECT_NE(first, second);
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 2 && !queue->isFlushing(); }));
  EXPECT_EQ(calls->seen[1].replyToMessageId, "m7");
  for (int attempt = 2; attempt <= OfflineQueueService::kMaxRetries; ++attempt) {
    ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kRetryDelay)) << attempt;
    ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == size_t(2 * attempt) && !queue->isFlushing(); }));
  }
  EXPECT_EQ(calls->seen.back().retryCount, OfflineQueueService::kMaxRetries - 1);
  EXPECT_TRUE(queue->queue().empty());
  EXPECT_EQ(storedQueue("offline_queue_AAAAAA"), Json::array());
  EXPECT_EQ(queueClock.activeTimerCount(), 0);
  EXPECT_EQ(lines.filter(" exceeded 8 retries").size(), 2);
}

QCoro::Task<bool> sendOnly(QString content, std::shared_ptr<Calls> calls, QueuedMessage message) {
  calls->seen.push_back(message);
  co_return message.content == content;
}

TEST_F(OfflineQueue, TwoMessagesQueuedAtOneInstantKeepIdsOfTheirOwn) {
  auto calls = std::make_shared<Calls>();
  queue = make([calls](QueuedMessage m) { return sendOnly(QStringLiteral("один"), calls, std::move(m)); });
  const QString first = queue->enqueue(9, "один", std::nullopt, "c1");
  const QString second = queue->enqueue(9, "два", std::nullopt, "c2");
  EXPECT_NE(first, second);
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 2 && !queue->isFlushing(); }));
  // Only the sent one is gone.
  ASSERT_EQ(queue->queue().size(), 1u);
  EXPECT_EQ(queue->queue().front().content, "два");
  EXPECT_EQ(queue->queue().front().error, "Send failed");
}

// Every send but `hanging`'s is answered at once; that one waits for the gate.
QCoro::Task<bool> hangOn(QString hanging, std::shared_ptr<Calls> calls, QueuedMessage message) {
  calls->seen.push_back(message);
  if (message.clientMessageId == hanging) co_await calls->gate->wait();
  co_return true;
}

// The process dies while a later entry's send hangs: what was already sent must not go again.
TEST_F(OfflineQueue, AnEntrySentDuringAFlushLeavesTheStoredQueueBeforeTheFlushEnds) {
  auto calls = std::make_shared<Calls>();
  calls->gate = std::make_shared<OneShotLatch<void>>();
  queue = make([calls](QueuedMessage m) { return hangOn(QStringLiteral("c2"), calls, std::move(m)); });
  queue->enqueue(9, "дошло", std::nullopt, "c1");
  queue->enqueue(9, "висит", std::nullopt, "c2");
  queue->enqueue(9, "ждёт", std::nullopt, "c3");
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 2; }));
  ASSERT_TRUE(queue->isFlushing());
  const Json stored = storedQueue("offline_queue_AAAAAA");
  ASSERT_EQ(stored.size(), 2u) << stored.dump();
  EXPECT_EQ(stored[0].value("clientMessageId", ""), "c2");
  EXPECT_EQ(stored[1].value("clientMessageId", ""), "c3");

  // The next process starts from that stored queue: c1 is not posted again.
  auto next = std::make_shared<Calls>();
  next->answer = true;
  auto restarted = make(recorder(next));
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return next->seen.size() == 2 && !restarted->isFlushing(); }));
  EXPECT_EQ(next->seen[0].clientMessageId, "c2");
  EXPECT_EQ(next->seen[1].clientMessageId, "c3");
  calls->gate->release();
  ASSERT_TRUE(waitUntil([&] { return !queue->isFlushing(); }));
}

// A text whose own send is on its way is stored, so it survives the process, but only a release or
// a new process lets the queue send it.
TEST_F(OfflineQueue, APendingTextIsLeftToItsOwnSendUntilReleasedAndGoesOutAfterARestart) {
  auto calls = std::make_shared<Calls>();
  calls->answer = true;
  queue = make(recorder(calls));
  queue->enqueuePending(9, "в пути", std::nullopt, "c1");
  queue->enqueuePending(9, "тоже в пути", std::nullopt, "c2");
  queue->enqueue(9, "упал", std::nullopt, "c3");
  ASSERT_EQ(storedQueue("offline_queue_AAAAAA").size(), 3u);
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 1 && !queue->isFlushing(); }));
  EXPECT_EQ(calls->seen[0].clientMessageId, "c3");
  // Nothing left that the queue may send: no retry timer runs for the held ones.
  EXPECT_EQ(queueClock.activeTimerCount(), 0);

  // c1's send got its answer; c2's gave up and hands the text over.
  queue->removeByClientMessageId("c1");
  queue->release("c2");
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 2 && !queue->isFlushing(); }));
  EXPECT_EQ(calls->seen[1].clientMessageId, "c2");
  EXPECT_TRUE(queue->queue().empty());

  // The process died with a text on its way: the next one sends it under its client message id.
  queue->enqueuePending(9, "до падения", std::nullopt, "c4");
  queue.reset();
  queue = make(recorder(calls));
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 3 && !queue->isFlushing(); }));
  EXPECT_EQ(calls->seen[2].clientMessageId, "c4");
  EXPECT_EQ(calls->seen[2].content, "до падения");
  EXPECT_TRUE(queue->queue().empty());
}

TEST_F(OfflineQueue, EachSlotHasItsQueueAndAFlushStopsAtASwitch) {
  // An entry of the old shared box, from before queues were per slot.
  QueuedMessage legacy;
  legacy.id = "q_legacy";
  legacy.chatId = 1;
  legacy.content = "старое";
  legacy.createdAt = "2026-01-01T10:00:00.000";
  ASSERT_TRUE(store->openBox("offline_queue")->put("queue", Json(Json::array({legacy.toJson()}).dump())));

  auto calls = std::make_shared<Calls>();
  calls->gate = std::make_shared<OneShotLatch<void>>();
  queue = make(recorder(calls));
  EXPECT_FALSE(store->boxExists("offline_queue"));
  ASSERT_EQ(queue->queue().size(), 1u);
  queue->enqueue(2, "новое", std::nullopt, "c-a");
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 1; }));

  // The account changes while the first message is on its way.
  slots.setActiveSlot(QStringLiteral("bbbbbb"));
  EXPECT_EQ(queue->boxName(), "offline_queue_BBBBBB");
  EXPECT_TRUE(queue->queue().empty());
  queue->enqueue(3, "для B", std::nullopt, "c-b");
  calls->gate->release();
  calls->gate.reset();
  ASSERT_TRUE(advanceWhenArmed(queueClock, OfflineQueueService::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return calls->seen.size() == 2 && !queue->isFlushing(); }));
  EXPECT_EQ(calls->seen[1].content, "для B");

  // Back on A: both entries as they were; the stopped flush counted nothing against them.
  slots.setActiveSlot(QStringLiteral("AAAAAA"));
  ASSERT_EQ(queue->queue().size(), 2u);
  EXPECT_EQ(queue->queue()[0].retryCount, 0);
  EXPECT_EQ(queue->queue()[1].content, "новое");
  EXPECT_EQ(storedQueue("offline_queue_BBBBBB").size(), 1u);

  // Removing account A takes its queue with it.
  queue->onAccountRemoved(" aaaaaa ");
  EXPECT_FALSE(store->boxExists("offline_queue_AAAAAA"));
  EXPECT_TRUE(queue->queue().empty());
  EXPECT_TRUE(store->boxExists("offline_queue_BBBBBB"));
}

TEST(QueuedMessageJson, KeysInOrderAndAStrictReading) {
  QueuedMessage m;
  m.id = "q_1";
  m.chatId = 4;
  m.content = "x";
  m.clientMessageId = "c";
  m.extraFields = Json{{"b", 1}, {"a", 2.0}};
  m.createdAt = "2026-01-01T10:00:00.000";
  EXPECT_EQ(m.toJson().dump(),
            R"({"id":"q_1","chatId":4,"content":"x","replyToMessageId":null,"fileId":null,"clientMessageId":"c",)"
            R"("extraFields":{"b":1,"a":2.0},"createdAt":"2026-01-01T10:00:00.000","retryCount":0,"error":null})");
  EXPECT_EQ(QueuedMessage::fromJson(m.toJson()).toJson(), m.toJson());
  const std::pair<const char*, Json> broken[] = {
      {"chatId", "4"},     {"content", 5}, {"createdAt", "yesterday"}, {"extraFields", Json::array()},
      {"retryCount", "1"}, {"fileId", 3}};
  for (const auto& [key, value] : broken) {
    Json j = m.toJson();
    j[key] = value;
    EXPECT_THROW(QueuedMessage::fromJson(j), AppException) << key;
  }
}

// A queued text posted as the chat posts it: its first body, or its text under its client id.
QCoro::Task<bool> postQueued(ApiService* api, QueuedMessage message) {
  Json body = message.extraFields ? *message.extraFields
                                  : Json{{"text", toStd(message.content)},
                                         {"client_message_id", toStd(message.clientMessageId.value_or(QString()))}};
  auto posting = api->post(QStringLiteral("/chat/%1/messages").arg(message.chatId), std::move(body));
  co_await posting;
  co_return true;
}

// The link monitor of a machine whose only interface is its loopback.
class LoopbackOnlyLinks : public NetworkLinkSource {
public:
  QCoro::Task<NetworkLinks> checkLinks() override { return answer(); }
  void startWatching() override {}
  void stopWatching() override {}

private:
  static QCoro::Task<NetworkLinks> answer() {
    QList<QNetworkInterface> loopback;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
      if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) loopback << iface;
    co_return SystemNetworkLinkSource::linksFromInterfaces(loopback);
  }
};

// The machine has no link but its loopback, and the server is there and answers: a text sent, and
// one left held by its own send when the program stopped, reach the server by themselves.
TEST_F(OfflineQueue, WithOnlyTheLoopbackAndTheServerOnItTextsGoOut) {
  LoopbackOnlyLinks links;
  ASSERT_EQ(runTask(links.checkLinks()), NetworkLinks{NetworkType::none}) << "no link listed";
  service.onJson("GET", "/api/v1/test/ping", Json{{"ok", true}});
  std::vector<std::string> posted;
  service.on("POST", "/api/v1/chat/5/messages", [&](const RecordedRequest& request) {
    const std::string id = request.json().value_or(Json::object()).value("client_message_id", std::string());
    posted.push_back(id);
    return FakeResponse::json(Json{{"id", int(posted.size())}, {"client_message_id", id}}, 201);
  });
  const auto body = [](const char* clientId) {
    Json b = Json::object();
    b["text"] = "текст";
    b["client_message_id"] = clientId;
    return b;
  };

  // One program run: its connectivity, the REST client reporting to it, and the queue it kicks.
  struct Run {
    ConnectivityProvider connectivity;
    ApiService api;
    Run(Clock& clock, LoopbackOnlyLinks& links, const FakeService& service, const QString& token)
        : connectivity(clock, &links), api(ApiServiceOptions{service.baseUrl(), &connectivity, token, &clock}) {}
  };
  const QString token = server.issueAccessToken(me.slot);
  auto start = [&]() {
    auto run = std::make_unique<Run>(queueClock, links, service, token);
    runTask(run->connectivity.initialize());
    EXPECT_EQ(run->connectivity.status(), AppConnectionStatus::waitingNetwork);
    queue = std::make_unique<OfflineQueueService>(store.get(), slots, queueClock);
    OfflineQueueService* q = queue.get();
    run->connectivity.setQueueKicks({[q] { q->onConnectivityRestored(); }, {}, {}});
    ConnectivityProvider* c = &run->connectivity;
    runTask(queue->initialize([c] { return c->status() == AppConnectionStatus::online; },
                              [api = &run->api](QueuedMessage m) { return postQueued(api, std::move(m)); }));
    return run;
  };
  // Whatever the program asks next is answered: the server is reached, and what waited goes out.
  auto answered = [&](Run& run, size_t count) {
    runTask(run.api.get(QStringLiteral("/test/ping")));
    EXPECT_TRUE(run.connectivity.hasNetwork());
    return waitUntil([&] {
      // The queue's next attempt and the status window run on the test clock; a post on its way
      // is left to finish.
      if (!queue->isFlushing() && queueClock.activeTimerCount() > 0)
        queueClock.advance(OfflineQueueService::kScheduleDelay);
      return posted.size() == count && !queue->isFlushing() && queue->queue().empty();
    });
  };

  auto first = start();
  queue->enqueue(5, "текст", std::nullopt, "cmsg-5-1", body("cmsg-5-1"));
  ASSERT_TRUE(answered(*first, 1u));
  EXPECT_EQ(posted, std::vector<std::string>{"cmsg-5-1"});
  EXPECT_EQ(first->connectivity.status(), AppConnectionStatus::online);

  // A text whose own send was on its way when the program stopped: after the restart it goes out.
  queue->enqueuePending(5, "второй", std::nullopt, "cmsg-5-2");
  queue.reset();
  first.reset();
  store->closeAll();
  auto second = start();
  ASSERT_EQ(queue->queue().size(), 1u);
  ASSERT_TRUE(answered(*second, 2u));
  EXPECT_EQ(posted, (std::vector<std::string>{"cmsg-5-1", "cmsg-5-2"}));
  queue.reset();
}

}  // namespace
