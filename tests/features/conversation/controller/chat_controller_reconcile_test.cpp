// How server copies find the temporary rows they confirm: by client message id, by the media
// heuristics, never across two different sends; pruning of duplicates; the refresh's guards.
#include "features/conversation/controller/chat_controller_fixture.h"
#include "features/conversation/controller/chat_message_merge.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Tests put pending rows straight into the timeline and then deliver server copies by one of two
// routes: a loaded page, through the repository's onBackgroundMessagesLoaded, or a realtime
// message, through arrive(). The routes do not match alike, so which one a test uses is part of
// what it checks.
class ChatControllerReconcile : public ChatControllerTest {
protected:
  // Times are offsets from one fixed instant in UTC: at(120, 1) lies 120,001 ms after at(0).
  QDateTime at(int seconds, int ms = 0) const {
    return QDateTime::fromMSecsSinceEpoch(1'767'225'600'000 + seconds * 1000LL + ms, Qt::UTC);
  }

  // A negative id makes a temporary row that is still sending; a positive id makes a server copy.
  // The sender is read from the session at the time of the call, so session.userId must be set
  // before the first message is made. Metadata that is not an object is left out altogether.
  Message own(int64_t id, MessageType type, const QDateTime& time, const QString& content, Json metadata = nullptr) {
    Message m;
    m.id = id;
    m.uuid = id < 0 ? QStringLiteral("temp-%1").arg(id) : QStringLiteral("srv-%1").arg(id);
    m.chatId = chat;
    m.senderId = *session.userId;
    m.content = content;
    m.timestamp = time;
    m.type = type;
    if (id < 0) {
      m.sendStatus = MessageSendStatus::sending;
      m.isSent = false;
    }
    if (metadata.is_object()) m.metadata = std::make_shared<const Json>(metadata);
    return m;
  }
  // Describes an upload in progress, complete with an old error, so that a test can see each of
  // these fields being changed or removed when the row is closed.
  static Json file(const char* name, const char* clientId = nullptr) {
    Json m{{"file", {{"name", name}, {"uploading", true}, {"upload_progress", 0.5}, {"upload_error", "x"}}}};
    if (clientId) m["client_message_id"] = clientId;
    return m;
  }
  static Json client(const char* clientId) { return Json{{"client_message_id", clientId}}; }

  // init() runs on an empty in-memory repository, so the timeline starts without rows. The stream
  // is checked because arrive() depends on the controller having begun to listen.
  ChatController& started() {
    ChatController& c = open();
    runTask(c.init());
    EXPECT_TRUE(repository->newMessages);
    return c;
  }
  void show(ChatController& c, const Message& m) { c.timeline().upsert(m); }
  // A message of the chat arriving over the realtime channel.
  void arrive(const Message& m) {
    ASSERT_TRUE(repository->newMessages);
    repository->newMessages->add(m);
  }
};

TEST_F(ChatControllerReconcile, TwoAlikeImageRowsAndAnEchoWithoutClientIdMatchNeitherAndArePrunedBoth) {
  session.userId = 7;
  ChatController& c = started();
  show(c, own(-1, MessageType::image, at(0), "photo.jpg", file("Photo.JPG")));
  show(c, own(-2, MessageType::image, at(30), "photo.jpg", file("photo.jpg")));
  const Message echo = own(50, MessageType::image, at(60), "", file("photo.jpg"));
  // Neither row is taken for the echo (it keeps its own time), and both go as its duplicates.
  repository->onBackgroundMessagesLoaded(chat, {echo});
  // The rows and the echo are within 60 s of each other and their file names differ at most in
  // letter case, so each row alone would fit. With two candidates neither is chosen, and the echo
  // keeps at(60) where a matched row would have passed on its own earlier time.
  EXPECT_EQ(ids(), (std::vector<int64_t>{50}));
  EXPECT_EQ(c.timeline().messages()[0].timestamp, at(60));
  EXPECT_FALSE(c.timeline().containsId(-1));
  EXPECT_FALSE(c.timeline().containsId(-2));
}

TEST_F(ChatControllerReconcile, RowsOfDifferentSendsNeverMatchWhateverElseIsAlike) {
  session.userId = 7;
  ChatController& c = started();
  // A media echo of another send: neither matched nor pruned.
  show(c, own(-1, MessageType::image, at(0), "a.png", file("a.png", "cmsg-1")));
  const Message otherImage = own(51, MessageType::image, at(1), "", file("a.png", "cmsg-2"));
  repository->onBackgroundMessagesLoaded(chat, {otherImage});
  // File name, type and sender agree and the times are 1 s apart; the differing client ids alone
  // keep the two images separate, and the pending row goes on sending.
  EXPECT_EQ(ids(), (std::vector<int64_t>{-1, 51}));
  EXPECT_EQ(c.timeline().messages()[0].sendStatus, MessageSendStatus::sending);

  // A realtime text echo of another send with the same text leaves the pending row alone.
  show(c, own(-3, MessageType::text, at(10), "hi", client("cmsg-3")));
  arrive(own(52, MessageType::text, at(11), "hi", client("cmsg-4")));
  EXPECT_EQ(ids(), (std::vector<int64_t>{-1, 51, -3, 52}));

  // The echo of its own send replaces the row in place, keeping its time.
  arrive(own(53, MessageType::text, at(12), "hi", client("cmsg-3")));
  // The echo's own time, at(12), would place it after message 52 at 11 s. Since it takes over the
  // row's at(10), it stays in front of it, so the bubble does not jump when it is confirmed.
  EXPECT_EQ(ids(), (std::vector<int64_t>{-1, 51, 53, 52}));
  EXPECT_EQ(c.timeline().messages()[2].timestamp, at(10));
  EXPECT_EQ(c.timeline().messages()[2].sendStatus, MessageSendStatus::sent);
}

TEST_F(ChatControllerReconcile, TimestampsUpTo120SecondsApartAreClose) {
  struct Case {
    int seconds;
    int ms;
    bool close;
  };
  // Times carry milliseconds here, so one millisecond past the bound stands for any amount.
  for (const Case& k :
       std::vector<Case>{{0, 0, true}, {120, 0, true}, {-120, 0, true}, {120, 1, false}, {-121, 0, false}}) {
    SCOPED_TRACE(k.seconds * 1000 + k.ms);
    EXPECT_EQ(ChatOutgoingReconcile::timestampsAreClose(at(0), at(k.seconds, k.ms)), k.close);
  }
}

TEST_F(ChatControllerReconcile, ATextEchoByRefreshWithoutClientIdLeavesTheRowAndByRealtimeReplacesIt) {
  session.userId = 7;
  ChatController& c = started();
  show(c, own(-1, MessageType::text, at(0), "hello", client("cmsg-9")));
  repository->onBackgroundMessagesLoaded(chat, {own(60, MessageType::text, at(1), "hello")});
  // A page is no proof that a text of the same wording is this send, so the pending row stays and
  // the copy is shown beside it.
  EXPECT_EQ(ids(), (std::vector<int64_t>{-1, 60}));

  show(c, own(-2, MessageType::text, at(5), "again"));
  // The realtime route does accept equal text when neither side has a client id: row -2 becomes 61
  // and keeps its time of at(5).
  arrive(own(61, MessageType::text, at(6), "again"));
  EXPECT_EQ(ids(), (std::vector<int64_t>{-1, 60, 61}));
  EXPECT_EQ(c.timeline().messages()[2].timestamp, at(5));
  EXPECT_EQ(c.timeline().messages()[2].sendStatus, MessageSendStatus::sent);
}

TEST_F(ChatControllerReconcile, AServerCopyWithTheClientIdReplacesAFileRowInPlaceAndClosesItsUpload) {
  session.userId = 7;
  ChatController& c = started();
  show(c, own(-1, MessageType::file, at(0), "doc.pdf", file("doc.pdf", "cmsg-f")));
  show(c, own(40, MessageType::text, at(3), "later"));
  repository->onBackgroundMessagesLoaded(chat,
                                         {own(70, MessageType::file, at(9), "doc.pdf", file("doc.pdf", "cmsg-f"))});
  // The copy is dated at(9), later than the text at(3), yet it stands first because it took over
  // the row's place and its time of at(0).
  ASSERT_EQ(ids(), (std::vector<int64_t>{70, 40}));
  const Message& row = c.timeline().messages()[0];
  EXPECT_EQ(row.timestamp, at(0));
  EXPECT_EQ(row.sendStatus, MessageSendStatus::sent);
  const Json& f = *row.metadataValue("file");
  EXPECT_EQ(f["uploading"], false);
  EXPECT_EQ(f["upload_progress"], 1.0);
  EXPECT_EQ(f["pipeline_stage"], "sent");
  EXPECT_FALSE(f.contains("upload_error"));
  // Already closed: the same message, not a copy.
  const Message closed = row;
  // Metadata is held by shared pointer, so this equality means the very same object: a message
  // that is already closed is returned without building new metadata.
  EXPECT_EQ(ChatOutgoingReconcile::finalizeReconciledOutgoingMessage(closed).metadata, closed.metadata);
}

TEST_F(ChatControllerReconcile, AFailedFileRowKeepsTheRawErrorAndAVoiceResponseReplacesItsRowInPlace) {
  session.userId = 7;
  ChatController& c = started();
  show(c, own(-1, MessageType::file, at(0), "doc.pdf", file("doc.pdf", "cmsg-f")));
  // The user sees a readable message, while the raw error text is kept in the file entry. The
  // other file details, such as the name, survive the change.
  c.fileSender().markTempFileFailed(-1, QStringLiteral("upload failed [413]"));
  const Message& failed = c.timeline().messages()[0];
  EXPECT_EQ(failed.sendStatus, MessageSendStatus::failed);
  EXPECT_EQ(failed.errorMessage, QStringLiteral("Файл слишком большой."));
  const Json& f = *failed.metadataValue("file");
  EXPECT_EQ(f["uploading"], false);
  EXPECT_EQ(f["upload_error"], "upload failed [413]");
  EXPECT_EQ(f["pipeline_stage"], "failed");
  EXPECT_EQ(f["name"], "doc.pdf");
  ASSERT_TRUE(failed.metadataValue("sla_failed_at_ms"));
  // A failed file row is not sent again as text.
  runTask(c.sender().retry(failed));
  EXPECT_EQ(ids(), (std::vector<int64_t>{-1}));

  show(c, own(-2, MessageType::voice, at(5), "", Json{{"audio", {{"duration_ms", 1200}, {"uploading", true}}}}));
  const Json response{{"id", 90},
                      {"chat_id", chat},
                      {"sender_id", 7},
                      {"text", ""},
                      {"message_type", "voice"},
                      {"created_at", toStd(at(8).toString(Qt::ISODateWithMs))},
                      {"audio", {{"duration_ms", 1200}, {"file_id", "f-1"}}}};
  // The response carries no client id of its own, so the one given here is stored in the confirmed
  // message. The response is dated at(8), but the row keeps at(5).
  c.replaceTempVoiceMessage(-2, response, QStringLiteral("cmsg-v"));
  ASSERT_EQ(ids(), (std::vector<int64_t>{-1, 90}));
  const Message& voice = c.timeline().messages()[1];
  EXPECT_EQ(voice.timestamp, at(5));
  EXPECT_EQ(voice.sendStatus, MessageSendStatus::sent);
  EXPECT_EQ(ChatMessageMerge::normalizedClientMessageId(voice), QStringLiteral("cmsg-v"));
  EXPECT_TRUE(voice.metadataValue("sla_reconciled_at_ms"));
}

TEST_F(ChatControllerReconcile, AnUnreadableAnswerFailsAVoiceRowAsAVoiceRowAndAFileRowAsAFileRow) {
  session.userId = 7;
  ChatController& c = started();
  show(c, own(-1, MessageType::voice, at(0), "", Json{{"audio", {{"duration_ms", 900}, {"uploading", true}}}}));
  show(c, own(-2, MessageType::file, at(1), "doc.pdf", file("doc.pdf", "cmsg-f")));
  // Reactions that are no list: the answer cannot be read as a message.
  const Json unreadable{{"id", 91}, {"chat_id", chat}, {"sender_id", 7}, {"reactions", "none"}};
  c.replaceTempVoiceMessage(-1, unreadable, QStringLiteral("cmsg-v"));
  // The same method is called for a file row. What the row holds, and not the method called,
  // decides whether its audio or its file entry is marked as failed.
  c.replaceTempVoiceMessage(-2, unreadable, QStringLiteral("cmsg-f"));
  ASSERT_EQ(ids(), (std::vector<int64_t>{-1, -2}));

  // The recording no longer counts as uploading, so the bubble offers its retry instead of a
  // progress that never ends; it gains no file entry.
  const Message& voice = c.timeline().messages()[0];
  EXPECT_EQ(voice.sendStatus, MessageSendStatus::failed);
  EXPECT_EQ((*voice.metadataValue("audio"))["uploading"], false);
  EXPECT_FALSE(voice.metadataValue("file"));
  // The failure is also noted in the timeline under the row's id, apart from the status held in
  // the message itself.
  EXPECT_TRUE(c.timeline().isRecentlyFailed(-1));

  const Message& doc = c.timeline().messages()[1];
  EXPECT_EQ(doc.sendStatus, MessageSendStatus::failed);
  EXPECT_EQ((*doc.metadataValue("file"))["pipeline_stage"], "failed");
}

TEST_F(ChatControllerReconcile, APageNeverBringsBackAMessageJustDeleted) {
  const Json stored = chats.addMessage(chat, other, Json{{"text", "bye"}});
  ChatController& c = open(true);
  // The server form is needed because the delete goes through the REST data source. The message
  // was added before init(), so the first load shows it.
  runTask(c.init());
  ASSERT_EQ(c.timeline().messages().size(), 1);
  const Message shown = c.timeline().messages()[0];
  ASSERT_FALSE(runTask(c.deleteMessage(shown, QStringLiteral("for_me"))).has_value());
  ASSERT_TRUE(c.timeline().messages().isEmpty());
  // A page fetched before the delete reached the server still carries it.
  repository->onBackgroundMessagesLoaded(chat, {shown});
  // The same message is offered by both routes, a page and the realtime stream, and the deletion
  // has to hold against each of them.
  arrive(shown);
  EXPECT_TRUE(c.timeline().messages().isEmpty());
}

TEST_F(ChatControllerReconcile, RefreshLatestRunsOnceAtATimeAndNotWithin900Ms) {
  ChatController& c = started();
  // Counted after init(), whose own load is not part of the check. That load also does not start
  // the 900 ms wait, since the first refresh below goes through at once.
  const size_t calls = repository->pageCalls.size();
  runTask(c.refreshLatest());
  ASSERT_EQ(repository->pageCalls.size(), calls + 1);
  EXPECT_TRUE(repository->pageCalls.back().forceRefresh);
  // 899 ms after the refresh the next one is refused; one more millisecond makes 900, which is
  // enough.
  clock().advance(899ms);
  runTask(c.refreshLatest());
  EXPECT_EQ(repository->pageCalls.size(), calls + 1);
  clock().advance(1ms);
  OneShotLatch<void> hold;
  repository->holdNextLoad = &hold;
  // Runs as far as the latch and stops there, with its page call already recorded. The clock then
  // moves 5 s, well past 900 ms, so the only reason left to refuse the second call is that one is
  // still running.
  auto first = c.refreshLatest();
  clock().advance(5s);
  runTask(c.refreshLatest());  // one is running: refused at once
  EXPECT_EQ(repository->pageCalls.size(), calls + 2);
  hold.release();
  // The held refresh is finished before the controller is disposed. After that, 5 s have passed
  // and nothing is running, so the unchanged count shows that disposal alone stops further loads.
  runTask(std::move(first));
  c.dispose();
  clock().advance(5s);
  runTask(c.refreshLatest());
  EXPECT_EQ(repository->pageCalls.size(), calls + 2);
}

}  // namespace
