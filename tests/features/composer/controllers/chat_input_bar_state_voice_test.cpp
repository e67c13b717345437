// The composer's voice messages on the loopback chat server with a small voice module: a
// recording replaces staged files, the voice question keeps a refused voice pending, a retry
// rebuilds what its row lacks; the capture hint's once-per-installation rule and the outcomes of
// a finished video circle.
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/conversation/controller/chat_composer_link.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "logging/leveled_logger.h"
#include "platform/preferences.h"
#include "services/chat/drafts_service.h"
#include "support/event_loop.h"
#include "support/loopback_voice_module.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace chat_input_bar_state_voice_test {

using namespace tamrix;
using namespace std::chrono_literals;
using namespace tamrix::testing;

namespace {

// Keeps the type of each question and leaves out the encryption decision, which these tests do not
// look at.
struct Asker {
  std::vector<ChatPolicyMessageType> asked;
  PlaintextConfirmResult answer;
};

QCoro::Task<PlaintextConfirmResult> answerWith(PlaintextConfirmResult result) { co_return result; }

class ComposerVoice : public ConversationTest {
protected:
  // The composer goes first, because it holds a pointer to hintPrefs, uses drafts and is linked to
  // the controller. The base class may take the conversation down only after that.
  void TearDown() override {
    state.reset();
    hintPrefs.reset();
    ConversationTest::TearDown();
  }
  ChatInputBarState& compose(ChatController& c, VoiceComposeModule* module) {
    // The old composer must be gone before drafts is replaced, since it still uses the old
    // service. This also ends any reference an earlier compose() returned. hintPrefs is kept if
    // already open, so a second composer sees what the first one stored.
    state.reset();
    if (!hintPrefs) hintPrefs = platform::Preferences::open(dir.file("hint-prefs"));
    drafts = std::make_unique<DraftsService>(*a->prefs, clock, a->slot);
    ChatInputBarPorts ports;
    std::shared_ptr<Asker> questions = asker;
    ports.confirmPlaintext = [questions](ChatPolicyMessageType type, OutgoingEncryptionDecision) {
      questions->asked.push_back(type);
      return answerWith(questions->answer);
    };
    std::shared_ptr<QStringList> shown = toasts;
    ports.showError = [shown](QString text) { shown->append(text); };
    // Errors and hints go into the same list, so a check of its size or content covers both kinds.
    ports.showInfo = [shown](QString text) { shown->append(text); };
    ports.voiceModule = module;
    ports.preferences = hintPrefs.get();
    state = std::make_unique<ChatInputBarState>(c.chatId, *drafts, clock, new ChatComposerLink(c), std::move(ports));
    state->start();
    EXPECT_TRUE(waitUntil([&] { return state->draftLoaded(); }));
    return *state;
  }
  RecordedVoice recording(const QString& name) {
    const QString path = dir.file(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The explicit length of 12 is needed because the text begins with zero bytes, where a plain C
    // string would end. It is split in two so that the "f" is not read as another hex digit of
    // \x18. With the filler the file has 212 bytes.
    file.write(QByteArray("\0\0\0\x18"
                          "ftypM4A ",
                          12) +
               QByteArray(200, 'a'));
    file.close();
    return RecordedVoice{path, 1500ms, {3, 40, 100}, 48000, QStringLiteral("aac/m4a")};
  }
  // Counts voice rows in a single status, so a test can tell a row that stayed failed from one
  // that was sent or removed.
  static int voiceRows(const ChatController& c, MessageSendStatus status) {
    int count = 0;
    for (const Message& m : c.timeline().messages())
      count += m.type == MessageType::voice && m.sendStatus == status ? 1 : 0;
    return count;
  }

  TempDir dir;
  std::shared_ptr<Asker> asker = std::make_shared<Asker>();
  std::shared_ptr<QStringList> toasts = std::make_shared<QStringList>();
  std::unique_ptr<DraftsService> drafts;
  std::unique_ptr<platform::Preferences> hintPrefs;
  std::unique_ptr<ChatInputBarState> state;
};

TEST_F(ComposerVoice, ACancelThatFailsWhileNobodyWaitsForItIsLogged) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  LoopbackVoiceModule module(*a->api, chat);
  // Makes the module's cancel fail. focusTextInput() returns no task that could carry the error,
  // so the warning in the log is the trace the test looks for.
  module.cancelFailure = QStringLiteral("микрофон занят");
  ChatInputBarState& composer = compose(c, &module);
  QStringList lines;
  const LeveledLogger::Observer previous =
      LeveledLogger::setObserver([&lines](LeveledLogger::Level level, const QString& name, const QString& line) {
        if (name == QLatin1String("ChatInputBar") && level == LeveledLogger::Level::warning) lines << line;
      });
  composer.setRecordingVoice(true);
  composer.focusTextInput();  // the text takes over and drops the recording
  const bool logged = waitUntil([&] { return !lines.isEmpty(); });
  // The observer is put back before the assertion. It refers to a local list, and a failed ASSERT
  // would otherwise leave the test with the logger still pointing at it.
  LeveledLogger::setObserver(previous);
  ASSERT_TRUE(logged);
  EXPECT_EQ(module.cancels, 1);
  EXPECT_TRUE(lines.front().contains(QStringLiteral("cancelRecording failed"))) << lines.front().toStdString();
  EXPECT_TRUE(lines.front().contains(QStringLiteral("микрофон занят"))) << lines.front().toStdString();
  // The composer leaves recording mode even though the cancel failed, so the user is not stuck in
  // it.
  EXPECT_FALSE(composer.isRecordingVoice());
}

TEST_F(ComposerVoice, ARecordingReplacesStagedFilesAndGoesOutAsAVoiceRow) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  LoopbackVoiceModule module(*a->api, chat);
  ChatInputBarState& composer = compose(c, &module);
  EXPECT_EQ(composer.trailing(), ChatInputBarTrailing::mic);
  QFile one(dir.file("a.txt"));
  ASSERT_TRUE(one.open(QIODevice::WriteOnly));
  one.write("a");
  one.close();
  // The same path is staged twice and gives two entries: equal files are not merged.
  runTask(composer.prepareAttachment(one.fileName(), false));
  runTask(composer.prepareAttachment(one.fileName(), false));
  ASSERT_EQ(composer.pendingAttachments().size(), 2);

  const RecordedVoice voice = recording("voice.m4a");
  composer.handleVoiceRecorded(voice);
  EXPECT_TRUE(composer.pendingAttachments().isEmpty());
  EXPECT_EQ(composer.pendingVoice(), std::optional<RecordedVoice>(voice));

  // The pending voice is cleared by the send, and the module has received it exactly once.
  runTask(composer.sendPendingVoice());
  EXPECT_FALSE(composer.pendingVoice());
  ASSERT_EQ(module.sent.size(), 1u);

  // A recording that runs when the text is asked for is cancelled.
  composer.setRecordingVoice(true);
  EXPECT_TRUE(composer.isRecordingVoice());
  composer.focusTextInput();
  EXPECT_FALSE(composer.isRecordingVoice());
  EXPECT_EQ(module.cancels, 1);
  // Still one post, the voice sent earlier: the cancelled recording added neither a post nor a
  // row.
  EXPECT_EQ(chats.postsTo(chat), 1);
  EXPECT_EQ(voiceRows(c, MessageSendStatus::sent), 1);
  EXPECT_TRUE(asker->asked.empty());
}

TEST_F(ComposerVoice, RefusedAtTheQuestionTheVoiceStaysAndAFailedRowStays) {
  const QString keyless = auth.addAccount(QByteArray(32, 'k'));
  const int64_t keylessChat = chats.createChat(a->slot, {keyless}, QStringLiteral("direct"));
  a->openAndStart(keylessChat);
  ChatController& c = *a->controller;
  LoopbackVoiceModule module(*a->api, keylessChat);
  ChatInputBarState& composer = compose(c, &module);
  const RecordedVoice voice = recording("voice.m4a");
  composer.handleVoiceRecorded(voice);
  asker->answer = {false, false};
  runTask(composer.sendPendingVoice());
  EXPECT_EQ(asker->asked, std::vector<ChatPolicyMessageType>{ChatPolicyMessageType::voice});
  // A refusal keeps the pending voice and its file on disk, so the user can try again without
  // recording anew.
  EXPECT_EQ(composer.pendingVoice(), std::optional<RecordedVoice>(voice));
  EXPECT_TRUE(QFileInfo::exists(voice.path));
  EXPECT_TRUE(module.sent.empty());

  // A failed voice row whose metadata lacks codec and rate: asked again, refused, it stays.
  const int64_t temp = c.fileSender().addTempVoiceMessage(QStringLiteral("cmsg-voice-1"), QStringLiteral("aac/m4a"),
                                                          1500ms, voice.path, std::nullopt, 48000, Json::array({1, 2}));
  c.fileSender().markTempVoiceFailed(temp, QStringLiteral("network"));
  Message failed;
  for (const Message& m : c.timeline().messages())
    if (m.id == temp) failed = m;
  // The metadata is shared and const, so the test edits a copy and gives the message a new
  // pointer. The row in the timeline keeps its full metadata; only the message handed to the retry
  // lacks the two fields.
  Json metadata = *failed.metadata;
  metadata["audio"].erase("codec");
  metadata["audio"].erase("sample_rate");
  failed.metadata = std::make_shared<const Json>(metadata);
  // True does not mean sent: here the question was refused, nothing reached the module and the
  // failed row is still there.
  EXPECT_TRUE(runTask(composer.retryVoiceMessage(failed)));
  EXPECT_EQ(voiceRows(c, MessageSendStatus::failed), 1);
  EXPECT_TRUE(module.sent.empty());

  // Allowed, it goes with what an m4a recording is.
  asker->answer = {true, false};
  EXPECT_TRUE(runTask(composer.retryVoiceMessage(failed)));
  ASSERT_EQ(module.sent.size(), 1u);
  // Codec and rate were erased above, so these values had to be filled in by the retry. The
  // duration of 1500 ms was left in place. After the send no failed row remains.
  EXPECT_EQ(module.sent[0].codec, QStringLiteral("aac/m4a"));
  EXPECT_EQ(module.sent[0].sampleRate, 48000);
  EXPECT_EQ(module.sent[0].duration, 1500ms);
  EXPECT_EQ(voiceRows(c, MessageSendStatus::failed), 0);

  QFile::remove(voice.path);
  // With the audio file gone there is nothing to send again, and this is the case that returns
  // false.
  EXPECT_FALSE(runTask(composer.retryVoiceMessage(failed)));
}

TEST_F(ComposerVoice, TheCaptureHintShowsOnTheFirstToggleOfAnInstallationOnly) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  LoopbackVoiceModule module(*a->api, chat);
  ChatInputBarState& first = compose(c, &module);
  first.toggleCaptureMode();
  EXPECT_EQ(first.captureMode(), ChatInputBarState::CaptureMode::videoCircle);
  EXPECT_EQ(first.trailing(), ChatInputBarTrailing::hexagon);
  first.toggleCaptureMode();
  // Two toggles, there and back, leave a single hint.
  EXPECT_EQ(*toasts, QStringList{"Удерживайте для записи"});
  // A rebuilt composer starts in voice mode and stays quiet, as does one after a restart.
  ChatInputBarState& rebuilt = compose(c, &module);
  EXPECT_EQ(rebuilt.captureMode(), ChatInputBarState::CaptureMode::voice);
  rebuilt.toggleCaptureMode();
  // The composer holds a pointer to the old preferences, so it has to go before they are replaced.
  // Opening the same directory again plays the restart: the hint stays away only if its mark was
  // really written there.
  state.reset();
  hintPrefs = platform::Preferences::open(dir.file("hint-prefs"));
  ChatInputBarState& restarted = compose(c, &module);
  restarted.toggleCaptureMode();
  EXPECT_EQ(toasts->size(), 1);
}

TEST(ChatInputBarVideoCircle, OutcomesByDuration) {
  using O = ChatInputBarState::VideoCircleOutcome;
  struct Case {
    bool cancelled;
    bool hasFile;
    int ms;
    O outcome;
  };
  // A finished circle with a file is sent from 600 ms on, and 599 is discarded. A cancelled one,
  // or one without a file, points to the camera below 200 ms; from 200 on it ends silently,
  // however long it ran. The pairs 599/600 and 199/200 pin both limits.
  for (const Case& k : std::vector<Case>{{false, true, 600, O::send},
                                         {false, true, 599, O::discard},
                                         {true, true, 199, O::cameraError},
                                         {false, false, 150, O::cameraError},
                                         {true, true, 200, O::nothing},
                                         {false, false, 5000, O::nothing}})
    EXPECT_EQ(ChatInputBarState::videoCircleOutcome(k.cancelled, k.hasFile, std::chrono::milliseconds(k.ms)), k.outcome)
        << k.cancelled << k.hasFile << k.ms;
}

}  // namespace

}  // namespace chat_input_bar_state_voice_test
