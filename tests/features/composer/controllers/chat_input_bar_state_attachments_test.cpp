// The composer's attachments without a window: drops batched on the test clock, the clipboard of
// the Linux host, staging and picking; then sends through the real controller against the
// loopback chat and file servers, the rollback a refusing policy causes and the reopened store.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/conversation/controller/chat_composer_link.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_clipboard_host.h"
#include "services/chat/drafts_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_file_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace chat_input_bar_state_attachments_test {

using namespace tamrix;
using namespace std::chrono_literals;
using namespace tamrix::testing;

namespace {

// The chat id given to composers that have no controller behind them. Their drafts are stored
// under it, so a test reads a draft back with the same id.
constexpr int64_t kChat = 52;

// Returns the path so that a call can stand where a path is expected. The file is closed when the
// function ends, so its bytes are written out before the caller uses it. The check is an EXPECT
// because ASSERT works only in functions that return void.
QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  return path;
}

QStringList namesOf(const QList<PendingAttachment>& staged) {
  QStringList names;
  for (const PendingAttachment& a : staged) names << a.name;
  return names;
}

// Builds an item as a file URL with percent encoding, while the name beside it stays readable. The
// composer has to decode the path itself.
DroppedItem dropOf(const QString& path) {
  return DroppedItem{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), QFileInfo(path).fileName(), nullptr};
}

// The list is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could outlive the list it points to.
QCoro::Task<QStringList> picked(QStringList paths) { co_return paths; }
// Stands in for the quality sheet. The counter is shared with the test, which reads it to see how
// often the user was asked; an empty answer means the sheet was dismissed.
QCoro::Task<std::optional<MediaAttachmentQuality>> chooseQuality(std::shared_ptr<int> asked,
                                                                 std::optional<MediaAttachmentQuality> answer) {
  ++*asked;
  co_return answer;
}

// Runs the composer with no conversation link, so these tests cover intake and the external send
// handler without any server. The clipboard host is the real Linux one, fed from a list of URLs
// that the test sets.
class ComposerIntake : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
    drafts = std::make_unique<DraftsService>(*prefs, clock, QStringLiteral("s1"));
    QDir().mkpath(dir.file("files"));
  }

  // Starts a composer with the caller's ports. The host, the folder for copies, the error output
  // and the clipboard text are overwritten here, so setting them in the argument has no effect;
  // the pickers, the camera, the quality sheet and the send handler are the caller's to fill.
  std::unique_ptr<ChatInputBarState> make(ChatInputBarPorts ports = {}) {
    ports.host = &channel;
    ports.copiesDir = dir.file("copies");
    std::shared_ptr<QStringList> shown = toasts;
    ports.showError = [shown](QString text) { shown->append(text); };
    // The port reads through a pointer at the moment of the paste, so a test can change
    // clipboardText after the composer is made. The pointer stays good because the fixture
    // outlives the composer, a local of the test.
    QString* text = &clipboardText;
    ports.clipboardText = [text] { return *text; };
    auto state = std::make_unique<ChatInputBarState>(kChat, *drafts, clock, nullptr, std::move(ports));
    state->start();
    return state;
  }
  QString file(const QString& name, const QByteArray& bytes = "data") {
    return writeFile(dir.file("files/" + name), bytes);
  }

  TempDir dir;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<DraftsService> drafts;
  platform::HostChannel channel;
  QList<QUrl> clipboard;
  QString clipboardText;
  // Declared after the channel and the clipboard list it uses, so it is built after them and
  // destroyed before them. The lambda reads the list at each call, which lets a test swap the
  // clipboard's files between pastes.
  platform::LinuxClipboardHost host{channel, dir.file("host"), [this] { return clipboard; }};
  std::shared_ptr<QStringList> toasts = std::make_shared<QStringList>();
};

TEST_F(ComposerIntake, DropsWithinTheWindowBecomeOneBatchAfterTheLastDrop) {
  auto state = make();
  state->handleDesktopDrop({dropOf(file("1.txt")), dropOf(file("2.txt")), dropOf(file("3.txt"))});
  // The timer has to be armed before the clock moves, because a manual clock fires only what is
  // already waiting on it. Advancing earlier would let the window start from a later time than the
  // test counts.
  ASSERT_TRUE(waitForArmedTimer(clock, ChatInputBarState::kDropBatchWindow));
  clock.advance(100ms);
  // The second drop restarts the window; a file dropped again before the batch counts once.
  state->handleDesktopDrop({dropOf(file("4.txt")), dropOf(file("5.txt")), dropOf(dir.file("files/1.txt"))});
  ASSERT_TRUE(waitForArmedTimer(clock, ChatInputBarState::kDropBatchWindow));
  // The window is 220 ms, reached as 219 and then 1. At this point 319 ms have passed since the
  // first drop but only 219 since the second, so a batch here would mean that the second drop had
  // not restarted the window.
  clock.advance(219ms);
  // Lets queued work run, so that a batch that started too early would be seen by the checks that
  // follow.
  QCoreApplication::processEvents();
  EXPECT_TRUE(state->pendingAttachments().isEmpty());
  EXPECT_FALSE(state->isFlushingDesktopDrop());
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return state->pendingAttachments().size() == 5 && !state->isFlushingDesktopDrop(); }));
  EXPECT_EQ(namesOf(state->pendingAttachments()), (QStringList{"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}));
  // Copies of the host's private folder, never the user's own files.
  for (const PendingAttachment& a : state->pendingAttachments()) {
    EXPECT_TRUE(a.path.startsWith(dir.file("host") + "/")) << a.path.toStdString();
    EXPECT_EQ(a.mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(a.size, 4);
  }
  EXPECT_TRUE(toasts->isEmpty());
}

TEST_F(ComposerIntake, AnEncodedUrlStagesTheDecodedNameAndARepeatAfterItsBatchStagesAgain) {
  auto state = make();
  const QString pdf = file("a b.pdf", "%PDF-1.4");
  // The path is encoded by hand with the slashes left alone, so the space turns into %20 and the
  // folders still read as folders. The name that gets staged must be the decoded one.
  const DroppedItem item{QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(pdf, "/")),
                         QStringLiteral("a b.pdf"), nullptr};
  ASSERT_TRUE(item.path.contains("a%20b.pdf")) << item.path.toStdString();
  // Repeats are dropped only within one batch: the item given twice here is staged once. The same
  // item in a later batch is staged again, because files already staged are not compared.
  state->handleDesktopDrop({item, item});
  ASSERT_TRUE(advanceWhenArmed(clock, ChatInputBarState::kDropBatchWindow));
  ASSERT_TRUE(waitUntil([&] { return !state->isFlushingDesktopDrop() && state->pendingAttachments().size() == 1; }));
  EXPECT_EQ(state->pendingAttachments()[0].name, QStringLiteral("a b.pdf"));
  EXPECT_EQ(state->pendingAttachments()[0].mimeType, QStringLiteral("application/pdf"));
  EXPECT_FALSE(state->pendingAttachments()[0].isImage);

  state->handleDesktopDrop({item});
  ASSERT_TRUE(advanceWhenArmed(clock, ChatInputBarState::kDropBatchWindow));
  ASSERT_TRUE(waitUntil([&] { return state->pendingAttachments().size() == 2; }));
  EXPECT_EQ(namesOf(state->pendingAttachments()), (QStringList{"a b.pdf", "a b.pdf"}));
}

TEST_F(ComposerIntake, DroppedFoldersAndBundlesAreRefusedWithTheDropTexts) {
  auto state = make();
  QDir().mkpath(dir.file("files/Папка"));
  // On disk a bundle is a folder too, so the check for .app has to come before the one for
  // folders; otherwise both items would get the folder text.
  QDir().mkpath(dir.file("files/X.app"));
  state->handleDesktopDrop({dropOf(dir.file("files/Папка")), dropOf(dir.file("files/X.app"))});
  ASSERT_TRUE(advanceWhenArmed(clock, ChatInputBarState::kDropBatchWindow));
  ASSERT_TRUE(waitUntil([&] { return toasts->size() == 2; }));
  EXPECT_EQ(*toasts, (QStringList{"Нельзя отправить папку. Перетащите файл.",
                                  "Нельзя отправить приложение (.app). Перетащите обычный файл."}));
  EXPECT_TRUE(state->pendingAttachments().isEmpty());
}

TEST_F(ComposerIntake, PasteStagesClipboardFilesOnceAndFallsBackToTheText) {
  auto state = make();
  const QString photo = dir.file("files/photo.png");
  ASSERT_TRUE(QImage(4, 3, QImage::Format_RGB32).save(photo, "PNG"));
  // The same file twice on the clipboard is staged once. Since a file was taken, the clipboard's
  // text is left out and the field stays empty.
  clipboard = {QUrl::fromLocalFile(photo), QUrl::fromLocalFile(photo)};
  clipboardText = QStringLiteral("не это");
  runTask(state->handleDesktopPaste(-1, -1));
  ASSERT_EQ(state->pendingAttachments().size(), 1);
  EXPECT_EQ(state->pendingAttachments()[0].path, photo);  // a pasted file that exists is staged as it is
  EXPECT_TRUE(state->pendingAttachments()[0].isImage);
  EXPECT_EQ(state->text(), QString());

  // A bundle on the clipboard: refused, and the paste goes on with the clipboard's text.
  QDir().mkpath(dir.file("files/X.app"));
  clipboard = {QUrl::fromLocalFile(dir.file("files/X.app"))};
  // Pasting at 1 to 1 between the two letters gives "a", the six characters of the text, then "b".
  // The caret ends behind the pasted part, at 1 + 6 = 7.
  state->userEditedText(QStringLiteral("ab"), 1);
  runTask(state->handleDesktopPaste(1, 1));
  EXPECT_EQ(*toasts, QStringList{"Нельзя отправить приложение (.app). Выберите обычный файл."});
  EXPECT_EQ(state->text(), QStringLiteral("aне этоb"));
  EXPECT_EQ(state->caret(), 7);

  // Only text, and a host without the clipboard: the text at the selection, no toast.
  clipboard = {};
  // The selection from 0 to 1 covers the letter "a", which the pasted text replaces.
  runTask(state->handleDesktopPaste(0, 1));
  EXPECT_EQ(state->text(), QStringLiteral("не это") + QStringLiteral("не этоb"));
  // With the handler gone the files cannot be read, and the paste goes on as if there were none.
  // The pair of -1 means no selection, and the text lands at the end. The toast count stays at the
  // one from the bundle.
  channel.removeHandler("desktop_clipboard", "readClipboardFiles");
  runTask(state->handleDesktopPaste(-1, -1));
  EXPECT_TRUE(state->text().endsWith(QStringLiteral("bне это")));
  EXPECT_EQ(toasts->size(), 1);
  EXPECT_EQ(state->pendingAttachments().size(), 1);
}

TEST_F(ComposerIntake, MissingPastedFilesNameTheirSource) {
  auto state = make();
  // A missing file gives a toast, a blank path is skipped silently, and the result counts what was
  // staged. The toast shows the file name without its folders, and the source in brackets. When
  // the source is empty, as in the next call, a general word takes its place.
  EXPECT_EQ(runTask(state->attachDesktopPaths({dir.file("files/нет.txt"), "  "}, QStringLiteral("буфера обмена"))), 0);
  EXPECT_EQ(*toasts, QStringList{"Файл не найден (буфера обмена): нет.txt"});
  EXPECT_FALSE(runTask(state->prepareAttachmentFromDesktopPath(dir.file("files/нет.txt"), QString())));
  EXPECT_EQ(toasts->last(), QStringLiteral("Файл не найден (вложение): нет.txt"));
}

TEST_F(ComposerIntake, StagingFallsBackOnTheKindForAnUnknownExtension) {
  auto state = make();
  const QString odd = file("blob.zzqx", QByteArray(1500, 'z'));
  // The flags after the path say image and video. They matter for the type only because the
  // extension is unknown: image, plain file and video each give their own fallback. One path
  // staged three times stays three entries, so this way in does not remove repeats.
  runTask(state->prepareAttachment(odd, true));
  runTask(state->prepareAttachment(odd, false));
  runTask(state->prepareAttachment(odd, false, true));
  ASSERT_EQ(state->pendingAttachments().size(), 3);
  EXPECT_EQ(state->pendingAttachments()[0].mimeType, QStringLiteral("image/*"));
  EXPECT_EQ(state->pendingAttachments()[1].mimeType, QStringLiteral("application/octet-stream"));
  EXPECT_EQ(state->pendingAttachments()[2].mimeType, QStringLiteral("video/*"));
  EXPECT_EQ(state->pendingAttachments()[0].size, 1500);
  // The text is empty here, so the staged files alone are enough to offer the send control.
  EXPECT_EQ(state->trailing(), ChatInputBarTrailing::send);

  // A file that cannot be examined is not staged.
  runTask(state->prepareAttachment(dir.file("files/gone.bin"), false));
  EXPECT_EQ(state->pendingAttachments().size(), 3);
  ASSERT_EQ(toasts->size(), 1);
  EXPECT_TRUE(toasts->front().startsWith(QStringLiteral("Не удалось подготовить вложение: ")))
      << toasts->front().toStdString();

  // An index past the end is ignored. Only the second call removes something, which leaves two of
  // the three.
  state->removeAttachmentAt(7);
  state->removeAttachmentAt(0);
  EXPECT_EQ(state->pendingAttachments().size(), 2);
}

TEST_F(ComposerIntake, PickedFilesAreCopiedOnceAndOnlyMediaAsksTheQuality) {
  auto asked = std::make_shared<int>(0);
  std::optional<MediaAttachmentQuality> answer = MediaAttachmentQuality::balanced;
  // A name with the prefix of the composer's own copies marks a file as copied already. It is
  // staged under the path it has, without a second copy.
  auto copy = file("tamrix_attach_1_already.pdf");
  const QString image = dir.file("files/снимок.png");
  ASSERT_TRUE(QImage(4, 3, QImage::Format_RGB32).save(image, "PNG"));
  const QString pdf = file("doc.pdf");
  QStringList paths{copy};
  ChatInputBarPorts ports;
  // The list is captured by reference, so assigning to paths changes what the next pick returns.
  // The answer to the quality question below works the same way.
  ports.pickFiles = [&paths] { return picked(paths); };
  ports.selectMediaQuality = [asked, &answer](MediaQualitySheetTexts texts) {
    EXPECT_EQ(texts.title, QStringLiteral("Размер медиа перед отправкой"));
    return chooseQuality(asked, answer);
  };
  // No host copies here: the composer makes its own.
  auto state = make(std::move(ports));
  // Taken away after the composer was made, so a copy request finds no handler at the host. The
  // copies then land in the composer's own folder, which the path check further down relies on.
  channel.removeHandler("desktop_clipboard", "copyFileToTemp");

  runTask(state->pickMedia());
  ASSERT_EQ(state->pendingAttachments().size(), 1);
  EXPECT_EQ(state->pendingAttachments()[0].path, copy);
  EXPECT_EQ(*asked, 0);

  paths = {pdf, image};
  // A mixed pick asks once. The answer goes to the image only, and the document keeps the original
  // quality.
  runTask(state->pickMedia());
  EXPECT_EQ(*asked, 1);
  ASSERT_EQ(state->pendingAttachments().size(), 3);
  const PendingAttachment& doc = state->pendingAttachments()[1];
  const PendingAttachment& shot = state->pendingAttachments()[2];
  EXPECT_EQ(doc.quality, MediaAttachmentQuality::original);
  EXPECT_EQ(shot.quality, MediaAttachmentQuality::balanced);
  EXPECT_TRUE(shot.isImage);
  EXPECT_EQ(shot.name, QStringLiteral("снимок.png"));
  EXPECT_TRUE(shot.path.startsWith(dir.file("copies") + "/tamrix_attach_")) << shot.path.toStdString();
  // The copy must not be readable by the group or by others, since it may hold private content in
  // a temporary folder.
  EXPECT_EQ(QFileInfo(shot.path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

  // A dismissed sheet drops the whole pick.
  answer.reset();
  runTask(state->pickMedia());
  EXPECT_EQ(*asked, 2);
  EXPECT_EQ(state->pendingAttachments().size(), 3);
  EXPECT_TRUE(toasts->isEmpty());
}

QCoro::Task<void> refuseAttachments(std::shared_ptr<int> calls, QList<ComposeAttachmentPayload> payloads,
                                    QString caption) {
  ++*calls;
  EXPECT_EQ(payloads.size(), 2);
  EXPECT_EQ(caption, QStringLiteral("заметка"));
  // The co_return after the throw is never reached, but it makes the function a coroutine. Without
  // it the exception would leave the call itself and not arrive through the awaited task.
  throw std::runtime_error("notes store unavailable");
  co_return;
}

TEST_F(ComposerIntake, AFailingExternalHandlerGivesBackFilesCaptionAndDraft) {
  auto calls = std::make_shared<int>(0);
  ChatInputBarPorts ports;
  ports.onSendAttachments = [calls](QList<ComposeAttachmentPayload> payloads, QString caption) {
    return refuseAttachments(calls, std::move(payloads), std::move(caption));
  };
  auto state = make(std::move(ports));
  // Waits for the stored draft first, so that its loading cannot run alongside the typing below.
  ASSERT_TRUE(waitUntil([&] { return state->draftLoaded(); }));
  runTask(state->prepareAttachment(file("a.txt"), false));
  runTask(state->prepareAttachment(file("b.txt"), false));
  const QList<PendingAttachment> staged = state->pendingAttachments();
  // The leading space is there on purpose. The handler gets the caption trimmed, while the text
  // and the draft must come back exactly as typed, space included.
  state->userEditedText(QStringLiteral(" заметка"), 8);
  runTask(state->sendMessage());
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(state->pendingAttachments(), staged);
  EXPECT_EQ(state->text(), QStringLiteral(" заметка"));
  EXPECT_EQ(drafts->getDraft(kChat), QStringLiteral(" заметка"));
  ASSERT_EQ(toasts->size(), 1);
  EXPECT_EQ(toasts->front(), QStringLiteral("Ошибка отправки: notes store unavailable"));
}

QCoro::Task<std::optional<QString>> noCamera() {
  throw AppException(QStringLiteral("камера не найдена"));
  co_return std::nullopt;
}
QCoro::Task<std::optional<QString>> photoAt(QString path) { co_return path; }

TEST_F(ComposerIntake, TheCameraStagesAPhotoAtTheChosenQualityOrSaysWhyItCannot) {
  auto asked = std::make_shared<int>(0);
  std::optional<MediaAttachmentQuality> answer = MediaAttachmentQuality::compact;
  const QString photo = dir.file("files/camera.jpg");
  ASSERT_TRUE(QImage(8, 6, QImage::Format_RGB32).save(photo, "JPEG"));
  bool cameraWorks = false;
  ChatInputBarPorts ports;
  // The flag is read at each call, so one composer meets first a camera that fails and then one
  // that works. Both branches return the same task type, which the conditional operator needs.
  ports.takePhoto = [&cameraWorks, photo] { return cameraWorks ? photoAt(photo) : noCamera(); };
  ports.selectMediaQuality = [asked, &answer](MediaQualitySheetTexts texts) {
    EXPECT_TRUE(texts.title.isEmpty());  // the sheet's own texts
    return chooseQuality(asked, answer);
  };
  auto state = make(std::move(ports));
  runTask(state->pickCamera());
  EXPECT_EQ(*toasts, QStringList{"Ошибка доступа к камере: камера не найдена"});
  // The failure came before there was a photo, so the quality was not asked.
  EXPECT_EQ(*asked, 0);

  cameraWorks = true;
  answer.reset();
  runTask(state->pickCamera());
  EXPECT_TRUE(state->pendingAttachments().isEmpty());  // dismissed: nothing, and no message
  EXPECT_EQ(toasts->size(), 1);
  answer = MediaAttachmentQuality::compact;
  runTask(state->pickCamera());
  ASSERT_EQ(state->pendingAttachments().size(), 1);
  EXPECT_TRUE(state->pendingAttachments()[0].isImage);
  EXPECT_EQ(state->pendingAttachments()[0].quality, MediaAttachmentQuality::compact);
  EXPECT_EQ(state->pendingAttachments()[0].mimeType, QStringLiteral("image/jpeg"));
}

// --- Sends through the conversation --------------------------------------------------------------

struct Asker {
  // The types asked about, in order. An empty list shows that a send went through without a
  // question, and one entry shows which file caused it.
  std::vector<ChatPolicyMessageType> asked;
  PlaintextConfirmResult answer;
};

QCoro::Task<PlaintextConfirmResult> answerWith(PlaintextConfirmResult result) { co_return result; }

// Sends through a real controller, with the upload queue and the fake file server attached. Tests
// call compose once the conversation is open, then drive the composer and check the timeline, the
// servers and the disk.
class ComposerAttachmentSends : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    // Clears statuses held outside the fixture, so that what an earlier test learnt about a member
    // cannot decide this one.
    ChatMembers::forgetEncryptionStatuses();
    files.install(service);
    uploads = std::make_unique<UploadQueueService>(a->identity, uploadsClock);
    a->uploads = uploads.get();
  }
  void TearDown() override {
    // The order matters. The composer goes before the conversation it is linked to, and the upload
    // queue goes last because the base fixture's objects hold a plain pointer to it.
    state.reset();
    ConversationTest::TearDown();
    uploads.reset();
  }

  // Builds a composer on an open controller and returns it with its draft loaded. Call it once per
  // test, or reset state first: the drafts service is replaced before the old composer goes, and
  // that composer still refers to it. No host is set, so picked files are copied into the copies
  // folder.
  ChatInputBarState& compose(ChatController& c) {
    drafts = std::make_unique<DraftsService>(*a->prefs, clock, a->slot);
    ChatInputBarPorts ports;
    std::shared_ptr<Asker> questions = asker;
    ports.confirmPlaintext = [questions](ChatPolicyMessageType type, OutgoingEncryptionDecision) {
      questions->asked.push_back(type);
      return answerWith(questions->answer);
    };
    std::shared_ptr<QStringList> shown = toasts;
    ports.showError = [shown](QString text) { shown->append(text); };
    ports.copiesDir = dir.file("copies");
    state = std::make_unique<ChatInputBarState>(c.chatId, *drafts, clock, new ChatComposerLink(c), std::move(ports));
    state->start();
    EXPECT_TRUE(waitUntil([&] { return state->draftLoaded(); }));
    return *state;
  }
  QString file(const QString& name, const QByteArray& bytes) { return writeFile(dir.file(name), bytes); }
  QString image(const QString& name) {
    const QString path = dir.file(name);
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
  }
  // Sends a text and returns it once the last row of the timeline is marked as sent. That fits a
  // quiet chat, where no other message can take the last place in the meantime.
  Message sentText(ChatController& c, const QString& text) {
    EXPECT_TRUE(runTask(c.sender().send(text)));
    EXPECT_TRUE(waitUntil([&] {
      return !c.timeline().messages().isEmpty() &&
             c.timeline().messages()[c.timeline().messages().size() - 1].sendStatus == MessageSendStatus::sent;
    }));
    return c.timeline().messages()[c.timeline().messages().size() - 1];
  }
  // Rows not yet confirmed by the server have negative ids, so counting those shows what a send
  // has left behind.
  static int tempRows(const ChatController& c) {
    int count = 0;
    for (const Message& m : c.timeline().messages()) count += m.id < 0 ? 1 : 0;
    return count;
  }

  TempDir dir;
  FakeFileServer files{auth};
  // The upload queue has a clock of its own, so moving the chat's clock forward in a test does not
  // touch it.
  ManualClock uploadsClock;
  std::unique_ptr<UploadQueueService> uploads;
  std::shared_ptr<Asker> asker = std::make_shared<Asker>();
  std::shared_ptr<QStringList> toasts = std::make_shared<QStringList>();
  std::unique_ptr<DraftsService> drafts;
  std::unique_ptr<ChatInputBarState> state;
};

TEST_F(ComposerAttachmentSends, TheCaptionGoesOnTheFirstRowOnlyAndAllReplyToOneMessage) {
  // The other member's conversation is open and hears the files over its realtime channel.
  b->openAndStart(chat);
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  const Message target = sentText(c, QStringLiteral("на это"));
  ChatInputBarState& composer = compose(c);
  // The first is the composer's own copy, the others the user's files as they are.
  runTask(composer.attachPickedFiles({file("one.txt", QByteArray(100, 'x'))}));
  for (const char* name : {"two.txt", "three.txt"})
    runTask(composer.prepareAttachment(file(name, QByteArray(100, 'x')), false));
  const QString copy = composer.pendingAttachments()[0].path;
  ASSERT_TRUE(copy.startsWith(dir.file("copies") + "/tamrix_attach_")) << copy.toStdString();
  c.setReplyingTo(target);
  composer.userEditedText(QStringLiteral(" hi "), 4);

  // Every temporary row as it first appears.
  struct Seen {
    QString content;
    std::string replyTo;
  };
  std::map<int64_t, Seen> seen;
  // The temporary rows are gone when the send has finished, so they are caught at each change
  // signal. Ids already seen are skipped: what is kept is the row as it first appeared, with its
  // caption and reply already in place.
  QObject::connect(&c, &ChatController::changed, &c, [&] {
    for (const Message& m : c.timeline().messages()) {
      if (m.id >= 0 || m.type != MessageType::file || seen.count(m.id)) continue;
      const Json* reply = m.metadataValue("reply_to");
      seen[m.id] = {m.content, reply && reply->is_string() ? reply->get<std::string>() : std::string()};
    }
  });
  runTask(composer.sendMessage());
  EXPECT_TRUE(composer.pendingAttachments().isEmpty());
  EXPECT_EQ(composer.text(), QString());
  EXPECT_EQ(drafts->getDraft(chat), std::nullopt);
  ASSERT_EQ(seen.size(), 3u);
  // Temporary ids fall with time: the first row has the largest.
  std::vector<Seen> rows;
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) rows.push_back(it->second);
  // The caption loses its outer spaces and takes the place of the first file's name as the
  // content. The other rows show their file names.
  EXPECT_EQ(rows[0].content, QStringLiteral("hi"));
  EXPECT_EQ(rows[1].content, QStringLiteral("two.txt"));
  EXPECT_EQ(rows[2].content, QStringLiteral("three.txt"));
  for (const Seen& row : rows) EXPECT_EQ(row.replyTo, toStd(*target.uuid));
  EXPECT_EQ(files.files().size(), 3u);
  // The copy goes once its message is sent; the user's own files stay.
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_TRUE(QFileInfo::exists(dir.file("two.txt")));
  EXPECT_FALSE(c.replyingTo());
  // Reads the names from the metadata and not from the content, since the first row's content is
  // the caption.
  auto fileRowsOf = [](const ChatController& controller) {
    QStringList names;
    for (const Message& m : controller.timeline().messages()) {
      const Json* file = m.metadataValue("file");
      if (m.type == MessageType::file && file && file->is_object())
        names << toQString(file->value("name", std::string()));
    }
    return names;
  };
  ASSERT_TRUE(waitUntil([&] { return fileRowsOf(*b->controller).size() == 3; }))
      << fileRowsOf(*b->controller).join(",").toStdString();
  // The order must hold on the receiving side too, not just in the sender's list.
  EXPECT_EQ(fileRowsOf(*b->controller), (QStringList{"one.txt", "two.txt", "three.txt"}));
  EXPECT_TRUE(asker->asked.empty());
  EXPECT_TRUE(toasts->isEmpty());
}

TEST_F(ComposerAttachmentSends, ARefusedFileRollsBackEveryStagedAttachmentAndNothingComesBackOnReopening) {
  const QString keyless = auth.addAccount(QByteArray(32, 'k'));
  const int64_t keylessChat = chats.createChat(a->slot, {keyless}, QStringLiteral("direct"));
  a->openAndStart(keylessChat);
  ChatController& c = *a->controller;
  // The encryption mode settles some time after opening, so the test waits for it before it relies
  // on plaintext.
  ASSERT_TRUE(waitUntil([&] { return !isEncryptedMode(c.chatMembers().composeEncryptionMode()); }));
  // After this the image may go as plaintext without a question, while the file type still has to
  // ask. The send therefore has one attachment that would pass and one that is stopped.
  runTask(c.chatMembers().updateEncryptionPolicyForType(ChatPolicyMessageType::image));
  ASSERT_TRUE(c.chatMembers().policyForType(ChatPolicyMessageType::image).allowPlaintextOnFailure());
  ASSERT_FALSE(c.chatMembers().policyForType(ChatPolicyMessageType::file).allowPlaintextOnFailure());
  Message target;
  target.id = 4242;
  target.uuid = QStringLiteral("reply-4242");
  target.chatId = keylessChat;
  target.content = QStringLiteral("вопрос");

  ChatInputBarState& composer = compose(c);
  runTask(composer.prepareAttachment(image("кадр.png"), true));
  runTask(composer.prepareAttachment(file("счёт.pdf", "%PDF-1.4 счёт"), false));
  const QList<PendingAttachment> staged = composer.pendingAttachments();
  c.setReplyingTo(target);
  composer.userEditedText(QStringLiteral("  подпись "), 10);
  // The answer to the plaintext question is a refusal, and nothing is to be remembered.
  asker->answer = {false, false};
  runTask(composer.sendMessage());

  // The image was let through by its policy, so only the file led to a question, and just once.
  EXPECT_EQ(asker->asked, std::vector<ChatPolicyMessageType>{ChatPolicyMessageType::file});
  EXPECT_EQ(tempRows(c), 0);
  EXPECT_EQ(composer.pendingAttachments(), staged);
  EXPECT_EQ(composer.text(), QStringLiteral("  подпись "));
  EXPECT_EQ(composer.caret(), 10);
  EXPECT_EQ(drafts->getDraft(keylessChat), QStringLiteral("  подпись "));
  EXPECT_EQ(c.replyingTo(), std::optional<Message>(target));
  EXPECT_EQ(composer.banner(), ChatInputBarBanner::reply);
  // Not even the image was uploaded, though it needed no question. A refusal has to stop the send
  // before the first upload, or a file would stay on the server without a message.
  EXPECT_TRUE(files.files().empty());
  EXPECT_EQ(chats.postsTo(keylessChat), 0);

  // Whatever the controller had scheduled for its cache has run; a reopened chat has no ghosts.
  clock.advance(ChatSender::kTempCacheDelay * 2);
  QCoreApplication::processEvents();
  int cachedTemps = 0;
  // An entry without an id counts as 0 and so not as temporary; only negative ids are ghosts.
  for (const Json& entry : a->cache->getCachedMessages(keylessChat).value_or(LocalCacheService::MessageList()))
    cachedTemps += entry.value("id", int64_t(0)) < 0 ? 1 : 0;
  EXPECT_EQ(cachedTemps, 0);
  // The composer is dropped first because its link belongs to the controller from the first
  // opening. The check after reopening asks for the controller again and does not use the old
  // reference.
  state.reset();
  a->openAndStart(keylessChat);
  EXPECT_EQ(tempRows(*a->controller), 0);
}

TEST_F(ComposerAttachmentSends, AFailedUploadKeepsTheCopyForTheRetry) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ChatInputBarState& composer = compose(c);
  runTask(composer.attachPickedFiles({file("kept.pdf", "%PDF-1.4")}));
  const QString copy = composer.pendingAttachments()[0].path;
  // The file goes up; its message is refused.
  chats.script("POST", messagesPath(), FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  runTask(composer.sendMessage());
  bool failed = false;
  for (const Message& m : c.timeline().messages()) failed |= m.sendStatus == MessageSendStatus::failed;
  ASSERT_TRUE(failed);
  EXPECT_TRUE(QFileInfo::exists(copy));
}

TEST_F(ComposerAttachmentSends, AFailedAttachmentRetriesThroughTheComposerOnlyWhileItsFileExists) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ChatInputBarState& composer = compose(c);
  const QString gone = image("пропало.png");
  // The failed row is made directly through the file sender, with no upload behind it. The retry
  // then depends only on the row and on the path stored with it.
  const int64_t temp = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("пропало.png"), 10, true, gone,
                                                         QStringLiteral("image/png"));
  c.fileSender().markTempFileFailed(temp, QStringLiteral("network"));
  const Message failed = [&] {
    for (const Message& m : c.timeline().messages())
      if (m.id == temp) return m;
    return Message{};
  }();
  ASSERT_EQ(failed.sendStatus, MessageSendStatus::failed);
  QFile::remove(gone);
  // Without its file the retry reports false and leaves the failed row where it was.
  EXPECT_FALSE(runTask(composer.retryAttachmentMessage(failed)));
  EXPECT_EQ(tempRows(c), 1);

  // With its file the row goes again, under its own client message id.
  const QString kept = file("kept.txt", QByteArray(64, 'k'));
  const int64_t other = c.fileSender().addTempFileMessage(QStringLiteral("cmsg-retry-1"), QStringLiteral("kept.txt"),
                                                          64, false, kept, QStringLiteral("text/plain"));
  c.fileSender().markTempFileFailed(other, QStringLiteral("network"));
  Message failedFile;
  for (const Message& m : c.timeline().messages())
    if (m.id == other) failedFile = m;
  EXPECT_TRUE(runTask(composer.retryAttachmentMessage(failedFile)));
  // Exactly one file on the server: the retry without a file sent nothing, and the second one
  // uploaded once.
  ASSERT_EQ(files.files().size(), 1u);
  bool sent = false;
  for (const Message& m : c.timeline().messages()) {
    // The row is looked up by its client message id, as its temporary id does not last past the
    // send. Keeping that id lets the sent message be matched to the row that failed.
    const Json* id = m.metadataValue("client_message_id");
    if (id && id->is_string() && id->get<std::string>() == "cmsg-retry-1" && m.sendStatus == MessageSendStatus::sent)
      sent = true;
  }
  EXPECT_TRUE(sent);
}

}  // namespace

namespace {

TEST_F(ComposerAttachmentSends, TheUploadPanelComesBackCollapsedAfterItEmptied) {
  a->open(chat);
  ChatController& c = *a->controller;
  ChatInputBarState& composer = compose(c);
  EXPECT_TRUE(composer.uploadQueue().isEmpty());
  const QString path = file("up.txt", "x");
  const int64_t first = c.fileSender().addTempFileMessage(std::nullopt, "up.txt", 1, false, path, "text/plain");
  const int64_t second = c.fileSender().addTempFileMessage(std::nullopt, "up2.txt", 1, false, path, "text/plain");
  // Each temporary file row is an entry of the upload panel, although neither file has been sent.
  // The panel starts collapsed.
  ASSERT_EQ(composer.uploadQueue().size(), 2);
  EXPECT_TRUE(composer.isUploadQueueCollapsed());
  composer.toggleUploadQueueCollapsed();
  EXPECT_FALSE(composer.uploadQueue().isEmpty());
  EXPECT_FALSE(composer.isUploadQueueCollapsed());  // the choice lasts while entries remain
  for (int64_t id : {first, second}) {
    for (const Message& m : c.timeline().messages()) {
      if (m.id != id) continue;
      // The loop stops right after the removal, so it does not step on through a list that the
      // call may have changed.
      c.sender().removeLocalMessage(m);
      break;
    }
  }
  EXPECT_TRUE(composer.uploadQueue().isEmpty());
  c.fileSender().addTempFileMessage(std::nullopt, "up3.txt", 1, false, path, "text/plain");
  ASSERT_EQ(composer.uploadQueue().size(), 1);
  // The panel was expanded before it emptied. That choice ended with the last entry, so the new
  // one finds it collapsed again.
  EXPECT_TRUE(composer.isUploadQueueCollapsed());
}

}  // namespace

}  // namespace chat_input_bar_state_attachments_test
