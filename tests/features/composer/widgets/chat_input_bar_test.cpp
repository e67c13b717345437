// The composer's view offscreen: keys into the field against the loopback chat server, the
// banners, the field's growth, and screenshots of its states in both themes.
#include "features/composer/widgets/chat_input_bar.h"

#include "design/glass_theme_host.h"
#include "features/composer/widgets/attachment_upload_panel.h"
#include "features/composer/widgets/chat_attachment_preview.h"
#include "features/composer/widgets/pending_voice_row.h"
#include "features/composer/widgets/voice_record_button.h"
#include "features/composer/widgets/voice_recording_inline.h"
#include "features/conversation/controller/chat_composer_link.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "features/voice/voice_recorder_service.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_clipboard_host.h"
#include "services/chat/drafts_service.h"
#include "support/clock_waits.h"
#include "support/loopback_voice_module.h"
#include "support/screenshot.h"

#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace chat_input_bar_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// Typed characters as the keyboard sends them (QTest's own key clicks know only ASCII).
void typeText(QWidget* widget, const QString& text) {
  // One press and one release for each UTF-16 unit. The key code is unknown, so the field has to
  // take the character from the event's text. sendEvent delivers at once, which lets a caller read
  // the field right after this returns.
  for (QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(widget, &release);
  }
}

// Puts the composer together over the conversation fixture: the drafts service, the state, a
// themed host and the view. Ports and parameters are handed over in window(), so a test that
// changes voiceModule, recorder or circle must call window() again afterwards. The clipboard
// contents are looked up when needed and can be changed at any time.
class ComposerView : public ConversationTest {
protected:
  // The chat is opened before the window is built, because the state is linked to the controller
  // of that conversation.
  void SetUp() override {
    ConversationTest::SetUp();
    a->openAndStart(chat);
    drafts = std::make_unique<DraftsService>(*a->prefs, clock, a->slot);
    window(true);
  }
  void TearDown() override {
    // The bar is a child of the host but is also owned here, so it must go first: a host deleted
    // before it would delete the bar too, and the unique_ptr would delete it again. The state
    // follows, since the bar was built on a pointer to it, and the base fixture comes last because
    // it owns the controller.
    bar.reset();
    host.reset();
    state.reset();
    ConversationTest::TearDown();
  }
  void window(bool dark, int width = 420) {
    // Taken apart in the same order as in TearDown, so that the function can be called many times
    // in one test.
    bar.reset();
    host.reset();
    state.reset();
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(width, 160);
    // The scheme's own background, so that a dark shot looks as it does in the window.
    QPalette background = host->palette();
    background.setColor(QPalette::Window, style.scheme.background);
    host->setPalette(background);
    host->setAutoFillBackground(true);
    ChatInputBarPorts ports;
    ports.host = &channel;
    ports.copiesDir = files.file("copies");
    // The port reads the fixture's string through a pointer at the moment of pasting, so a test
    // may set clipboardText after the window is built.
    QString* text = &clipboardText;
    ports.clipboardText = [text] { return *text; };
    // Copied as it stands now: a voice module set later does not reach this state.
    ports.voiceModule = voiceModule;
    ports.showError = [this](QString text) { errors << text; };
    state = std::make_unique<ChatInputBarState>(chat, *drafts, clock, new ChatComposerLink(*a->controller),
                                                std::move(ports));
    state->start();
    // The draft is loaded asynchronously. Without this wait it could arrive after a test has begun
    // to type.
    ASSERT_TRUE(waitUntil([&] { return state->draftLoaded(); }));
    auto* column = new QVBoxLayout(host.get());
    // The stretch goes in before the bar, which pushes the bar to the bottom of the host.
    column->addStretch(1);
    ChatInputBar::Params params;
    params.onFooterHeightChanged = [this](double h) { heights.push_back(h); };
    // Stands in for the real emoji panel: a plain widget is returned and both callbacks are kept,
    // so a test picks an emoji or closes the panel by calling them. They are set when the bar
    // first asks for a panel.
    params.makeEmojiPanel = [this](std::function<void(QString)> onSelected, std::function<void()> onClose) {
      auto* panel = new QWidget;
      panel->setObjectName(QStringLiteral("test_emoji_panel"));
      pickEmoji = std::move(onSelected);
      closePanel = std::move(onClose);
      return panel;
    };
    // Counts the requests and opens no menu, so a click on the attach button leaves nothing to
    // close.
    params.showAttachmentMenu = [this](ChatInputBarState*) { ++menus; };
    params.voiceRecorder = recorder;
    params.circleRecorder = circle;
    bar.reset(new ChatInputBar(state.get(), params));
    column->addWidget(bar.get());
    host->show();
    bar->field()->setFocus();
    // The state learns of the focus through events, so it may lag behind setFocus().
    ASSERT_TRUE(waitUntil([&] { return state->fieldFocused(); }));
  }
  QPlainTextEdit* field() const { return bar->field(); }
  // Past the send gate between presses meant to send.
  void passGate() { clock.advance(ChatInputBarState::kSendGateWindow); }

  // Declared before the state, which refers to it, so that it is also destroyed after it.
  std::unique_ptr<DraftsService> drafts;
  std::unique_ptr<ChatInputBarState> state;
  std::unique_ptr<GlassThemeHost> host;
  std::unique_ptr<ChatInputBar> bar;
  std::vector<double> heights;
  std::function<void(QString)> pickEmoji;
  std::function<void()> closePanel;
  int menus = 0;
  // Null by default, which leaves the composer without its voice controls until a test sets a
  // module and rebuilds the window.
  VoiceComposeModule* voiceModule = nullptr;
  std::function<VoiceRecorderService*()> recorder;
  VideoCircleRecorderOverlay::Services circle;
  QStringList errors;
  TempDir files;
  platform::HostChannel channel;
  QList<QUrl> clipboard;
  QString clipboardText;
  // Takes the channel and the folder declared above it, so it must stay below them. The lambda
  // reads the list of addresses at each call, which is why tests may simply assign to clipboard.
  platform::LinuxClipboardHost clipboardHost{channel, files.file("host"), [this] { return clipboard; }};
};

TEST_F(ComposerView, EnterSendsAndEnterWithAModifierDoesNot) {
  typeText(field(), QStringLiteral("один"));
  EXPECT_EQ(state->text(), QStringLiteral("один"));
  EXPECT_TRUE(bar->sendButton()->isVisible());
  // The property names the control that now stands at the end of the row, and changes with the
  // composer's state.
  EXPECT_EQ(bar->sendButton()->property("trailingKey").toString(), QStringLiteral("trailing-send"));
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 1; }));
  // The text leaves the field on sending, and with nothing left to send the button hides too.
  EXPECT_EQ(field()->toPlainText(), QString());
  EXPECT_FALSE(bar->sendButton()->isVisible());

  passGate();
  typeText(field(), QStringLiteral("два"));
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  typeText(field(), QStringLiteral("три"));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("два\nтри"));
  // Both Enter keys are tried with each modifier. KeypadModifier is added to Key_Enter because the
  // numeric pad sets it by itself; it must not count as a held modifier, as the lone keypad Enter
  // further down shows by sending.
  for (Qt::KeyboardModifier held : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    QTest::keyClick(field(), Qt::Key_Return, held);
    QTest::keyClick(field(), Qt::Key_Enter, held | Qt::KeypadModifier);
  }
  // A post any of those keys had started would reach the server before a request asked after it.
  ASSERT_TRUE(waitForQueuedCalls());
  fence(*a);
  EXPECT_EQ(chats.postsTo(chat), 1);
  // Just the start is compared, which leaves open what those combinations may add at the end.
  EXPECT_TRUE(field()->toPlainText().startsWith(QStringLiteral("два\nтри")));

  // Replaces whatever is in the field. The gate needs no passing here, since nothing has been sent
  // after the last passGate().
  field()->setPlainText(QStringLiteral("четыре"));
  QTest::keyClick(field(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 2; }));
  EXPECT_EQ(field()->toPlainText(), QString());

  // A held key repeats; within the gate the repeats send nothing more.
  passGate();
  typeText(field(), QStringLiteral("пять"));
  // The first round is the real press, and the later ones carry the auto-repeat flag.
  for (int i = 0; i < 3; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
    QCoreApplication::sendEvent(field(), &repeat);
    // Gives the next repeat something it could send; with an empty field a broken gate would go
    // unnoticed. The first press takes "пять" away, and the three characters typed after the
    // presses stay as "xxx".
    typeText(field(), QStringLiteral("x"));
  }
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 3; }));
  ASSERT_TRUE(waitForQueuedCalls());
  fence(*a);
  EXPECT_EQ(chats.postsTo(chat), 3);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("xxx"));
}

TEST_F(ComposerView, ATextTypedAgainIsSentAgainAndAHeldReturnSendsOnce) {
  // Reads the rows of the conversation itself, so a text counts as soon as its row stands there,
  // before the server has it.
  auto texts = [&] {
    QStringList out;
    for (const Message& m : rows(*a->controller)) out << m.content;
    return out;
  };
  // Posts are counted from here on, so the expected numbers do not depend on what the fixture has
  // done before.
  const int before = chats.postsTo(chat);
  // "ок⏎ок⏎", the second 0.3 s after the first: two messages, well inside the 500 ms repeat window.
  typeText(field(), QStringLiteral("ок"));
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return texts().count(QStringLiteral("ок")) == 1; }));
  // Deliberately not passGate(): the second text has to go out although the gate's time has not
  // run out, because it was typed anew.
  clock.advance(300ms);
  typeText(field(), QStringLiteral("ок"));
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return texts().count(QStringLiteral("ок")) == 2; })) << "the second one typed is kept";
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == before + 2; }));
  EXPECT_EQ(field()->toPlainText(), QString());
  EXPECT_TRUE(errors.isEmpty());

  // A Return held down: one press and its repeats.
  passGate();
  typeText(field(), QStringLiteral("да"));
  // Unlike in the test above nothing is typed between the presses, and the release comes after the
  // last repeat, as with a key that is really held.
  for (int i = 0; i < 4; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
    QCoreApplication::sendEvent(field(), &press);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(field(), &release);
  // A last text behind them: every row the repeats made would stand before it.
  passGate();
  typeText(field(), QStringLiteral("конец"));
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return texts().contains(QStringLiteral("конец")); }));
  // Four posts in all: "ок" twice, "да" once and "конец" once. A repeat that got through would add
  // another.
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == before + 4; }));
  QStringList all = texts();
  // Sorted, so that the comparison is about which rows exist and how often, not about their order.
  all.sort();
  EXPECT_EQ(all, (QStringList{"да", "конец", "ок", "ок"})) << "one row for the held Return";
}

TEST_F(ComposerView, TheFieldGrowsToFourLinesAndReportsItsHeight) {
  // Heights are compared with each other and not with fixed numbers, which would depend on the
  // font.
  const int oneLine = field()->height();
  typeText(field(), QStringLiteral("a"));
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  typeText(field(), QStringLiteral("b"));
  const int twoLines = field()->height();
  EXPECT_GT(twoLines, oneLine);
  // Adds six lines to the two already there, eight in all, which is well past the limit of four.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    typeText(field(), QStringLiteral("c"));
  }
  const int many = field()->height();
  EXPECT_GT(many, twoLines);
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field()->height(), many);  // four lines at most, then it scrolls
  ASSERT_FALSE(heights.empty());
  // Neighbouring reports differ by at least one pixel, so repeated or tiny changes of height do
  // not reach the listener.
  for (size_t i = 1; i < heights.size(); ++i) EXPECT_GE(std::abs(heights[i] - heights[i - 1]), 1.0);
}

TEST_F(ComposerView, TheEditBannerClosesAndTheReplyBannerWins) {
  ChatController& c = *a->controller;
  // A real message is sent first, because the edit and the reply below need one that the server
  // has accepted; the wait goes on until its status is sent.
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("исходный"))));
  ASSERT_TRUE(waitUntil([&] {
    return c.timeline().messages().size() == 1 && c.timeline().messages()[0].sendStatus == MessageSendStatus::sent;
  }));
  // A copy, so later changes to the timeline do not touch the message used below.
  const Message own = c.timeline().messages()[0];
  c.setEditing(own);
  ASSERT_TRUE(waitUntil([&] { return field()->toPlainText() == QStringLiteral("исходный"); }));
  EXPECT_TRUE(bar->bannerLabel()->isVisible());
  EXPECT_EQ(bar->bannerLabel()->text(), QStringLiteral("Редактирование сообщения"));
  EXPECT_EQ(bar->sendButton()->toolTip(), QStringLiteral("Сохранить"));
  EXPECT_EQ(bar->sendButton()->accessibleName(), QStringLiteral("Подтвердить редактирование"));
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_editing_dark")).isEmpty());

  // The edit is not ended by this. Both states are now set and the banner shows the reply.
  c.setReplyingTo(own);
  ASSERT_TRUE(waitUntil([&] { return bar->bannerLabel()->text() == QStringLiteral("Ответ на сообщение"); }));
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_replying_dark")).isEmpty());
  // Closes the banner that is showing, so just the reply ends and the edit banner comes back. The
  // second click ends the edit and empties the field.
  bar->bannerClose()->click();
  ASSERT_TRUE(waitUntil([&] { return !c.replyingTo(); }));
  ASSERT_TRUE(waitUntil([&] { return bar->bannerLabel()->text() == QStringLiteral("Редактирование сообщения"); }));
  bar->bannerClose()->click();
  // Checked without a wait: the edit and its text are gone as soon as the click returns, while the
  // banner may take a moment to hide.
  EXPECT_FALSE(c.editingMessage());
  EXPECT_EQ(field()->toPlainText(), QString());
  ASSERT_TRUE(waitUntil([&] { return !bar->bannerLabel()->isVisible(); }));
}

TEST_F(ComposerView, TheReadOnlyBannerShowsTheHintOrTheDefaultText) {
  struct Case {
    QString hint;
    QString shown;
  };
  // An empty hint and one of spaces alone both give the default text; any other is shown with its
  // outer spaces removed.
  for (const Case& k : {Case{QString(), QStringLiteral("Публикация в этом чате сейчас недоступна")},
                        Case{QStringLiteral("   "), QStringLiteral("Публикация в этом чате сейчас недоступна")},
                        Case{QStringLiteral("  Только админы пишут  "), QStringLiteral("Только админы пишут")}}) {
    EXPECT_EQ(ChatInputBar::readOnlyText(k.hint), k.shown);
    ChatInputBar::Params params;
    params.isReadOnly = true;
    params.readOnlyHint = k.hint;
    // A read-only bar takes no state, so null is allowed here. It has no field either, and field()
    // returns null.
    ChatInputBar readOnly(nullptr, params);
    // Compares the end alone, which leaves room for something in front of the text.
    EXPECT_TRUE(readOnly.readOnlyBanner()->text().endsWith(k.shown));
    EXPECT_EQ(readOnly.field(), nullptr);
  }
}

TEST_F(ComposerView, TheEmojiButtonOpensThePanelWhoseEmojiGoToTheCaret) {
  typeText(field(), QStringLiteral("ок"));
  QTextCursor cursor = field()->textCursor();
  // The caret goes to the start so that inserting at the caret can be told from appending: "😀ок"
  // and not "ок😀".
  cursor.setPosition(0);
  field()->setTextCursor(cursor);
  ASSERT_NE(bar->emojiButton(), nullptr);
  EXPECT_EQ(bar->emojiButton()->toolTip(), QStringLiteral("Эмодзи"));
  bar->emojiButton()->click();
  ASSERT_NE(bar->emojiPanel(), nullptr);
  EXPECT_TRUE(state->isEmojiPanelVisible());
  // The button names what a click will do next, so with the panel open it offers the keyboard.
  EXPECT_EQ(bar->emojiButton()->toolTip(), QStringLiteral("Клавиатура"));
  EXPECT_EQ(bar->emojiButton()->accessibleName(), QStringLiteral("Показать клавиатуру"));
  ASSERT_TRUE(pickEmoji);
  pickEmoji(QStringLiteral("😀"));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("😀ок"));
  // The emoji takes two UTF-16 units, so the caret moves from 0 to 2, behind the whole pair.
  EXPECT_EQ(field()->textCursor().position(), 2);
  // Picking does not close the panel, so several emoji can be chosen in a row.
  EXPECT_TRUE(state->isEmojiPanelVisible());
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_emoji_panel_dark")).isEmpty());
  closePanel();
  EXPECT_FALSE(state->isEmojiPanelVisible());
  // The state changes at once, but the panel widget may go a little later.
  ASSERT_TRUE(waitUntil([&] { return bar->emojiPanel() == nullptr; }));
}

TEST_F(ComposerView, TheEmojiButtonShowsFrom340Wide) {
  struct Case {
    int width;
    bool shown;
  };
  // 339 and 340 stand on the two sides of the limit.
  for (const Case& k : {Case{299, false}, Case{339, false}, Case{340, true}, Case{420, true}}) {
    // The bar is resized directly, past its layout, and read at once: the visibility is settled
    // during the resize.
    bar->resize(k.width, bar->height());
    EXPECT_EQ(bar->emojiButton()->isVisible(), k.shown) << k.width;
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesComposerView = ComposerView;
TEST_F(PicturesComposerView, Screenshots) {
  for (bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // One width from each range of the row's layout, whose limits are 300, 340 and 360.
    for (int width : {280, 320, 350, 420}) {
      window(dark, width);
      EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_idle_%1").arg(width) + theme).isEmpty());
    }
    window(dark);
    typeText(field(), QStringLiteral("Привет! Как дела?"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_text") + theme).isEmpty());
    // Removes the normal bar but keeps its host, so the read-only bar can take its place in the
    // same layout.
    bar.reset();
    ChatInputBar::Params params;
    params.isReadOnly = true;
    ChatInputBar* readOnly = new ChatInputBar(nullptr, params);
    // From here the host owns this bar and deletes it when the window is next rebuilt or torn
    // down.
    host->layout()->addWidget(readOnly);
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_read_only") + theme).isEmpty());
  }
}

TEST_F(ComposerView, TheRowLaysOutByWidth) {
  struct Case {
    int width;
    int side;
    bool compact;
    bool emoji;
  };
  // Three limits meet here: the buttons grow from 30 to 32 at 300 and to 36 at 340, where the
  // emoji button also appears, and the compact form ends at 360.
  for (const Case& k : std::vector<Case>{
           {299, 30, true, false}, {300, 32, true, false}, {340, 36, true, true}, {360, 36, false, true}}) {
    // Without margins the bar is exactly as wide as the host, so the case's width is also the
    // bar's.
    host->layout()->setContentsMargins(0, 0, 0, 0);
    host->resize(k.width, 160);
    // The layout passes the new width on through events, so the bar follows the host with a delay.
    ASSERT_TRUE(waitUntil([&] { return bar->width() == k.width; })) << bar->width();
    ASSERT_NE(bar->attachButton(), nullptr);
    EXPECT_EQ(bar->attachButton()->width(), k.side) << k.width;
    EXPECT_EQ(bar->attachButton()->property("compact").toBool(), k.compact) << k.width;
    EXPECT_EQ(bar->emojiButton()->isVisible(), k.emoji) << k.width;
  }
  EXPECT_EQ(bar->attachButton()->toolTip(), QStringLiteral("Прикрепить"));
  EXPECT_EQ(bar->attachButton()->accessibleName(), QStringLiteral("Прикрепить файл"));
  bar->attachButton()->click();
  EXPECT_EQ(menus, 1);
}

TEST_F(ComposerView, TheSendControlCrossFadesBetweenItsStates) {
  // Starts from a fresh window whose field is empty, so the first character typed below brings a
  // change of control.
  window(true);
  // With animations the glyph change runs 180 ms.
  GlassStyle animated = GlassStyle::forDark(true);
  animated.reduceAnimations = false;
  // The fixture's window has animations reduced, so the running host gets an animated style. This
  // must come before the typing, which starts the fade.
  host->setGlassStyle(animated);
  typeText(field(), QStringLiteral("а"));
  ASSERT_TRUE(bar->sendButton()->isVisible());
  EXPECT_EQ(bar->sendButton()->glyph(), ComposerIconButton::Glyph::send);
  // Read directly after the typing, without a wait, since the fade would otherwise have time to
  // end.
  EXPECT_TRUE(bar->sendButton()->isFading());
  ASSERT_TRUE(waitUntil([&] { return !bar->sendButton()->isFading(); }));
}

TEST_F(ComposerView, DroppedUrlsStageAfterTheWindowAndShowInTheCard) {
  const QString photo = files.file("кадр.png");
  // A real picture is written, not just a file with the right ending, so that it can be shown in
  // the preview.
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(QColor(0x30, 0x90, 0xC0));
  ASSERT_TRUE(picture.save(photo, "PNG"));
  QFile doc(files.file("отчёт.pdf"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write("%PDF-1.4");
  doc.close();

  QMimeData mime;
  // The web address between the two files is passed over: three addresses go in and two
  // attachments come out, in their order.
  mime.setUrls({QUrl::fromLocalFile(photo), QUrl("https://example.invalid/x"), QUrl::fromLocalFile(doc.fileName())});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Sent straight to the bar, since no real drag takes place. An accepted event is what tells Qt
  // that a drop may follow.
  QCoreApplication::sendEvent(bar.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(bar->showsDropOverlay());
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_drop_overlay_dark")).isEmpty());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar.get(), &drop);
  EXPECT_FALSE(bar->showsDropOverlay());
  // Dropped files are gathered for a time on the test's clock. The timer has to be armed before
  // the clock moves, otherwise the advance would be spent before there is anything to fire.
  ASSERT_TRUE(advanceWhenArmed(clock, ChatInputBarState::kDropBatchWindow));
  ASSERT_TRUE(waitUntil([&] { return state->pendingAttachments().size() == 2; }));
  EXPECT_EQ(state->pendingAttachments()[0].name, QStringLiteral("кадр.png"));
  EXPECT_TRUE(state->pendingAttachments()[0].isImage);
  EXPECT_EQ(state->pendingAttachments()[1].name, QStringLiteral("отчёт.pdf"));
  ASSERT_TRUE(bar->attachmentPreview()->isVisible());
  // A single document among the pictures is enough to make this false.
  EXPECT_FALSE(bar->attachmentPreview()->allImages());
  EXPECT_EQ(state->trailing(), ChatInputBarTrailing::send);
  EXPECT_TRUE(bar->sendButton()->isVisible());

  // The card's close control removes its entry.
  const QPointF close = bar->attachmentPreview()->closeRect(0).center();
  QTest::mouseClick(bar->attachmentPreview(), Qt::LeftButton, Qt::NoModifier, close.toPoint());
  // The remaining entry moves up, so the document that was at index 1 is now at index 0.
  ASSERT_EQ(state->pendingAttachments().size(), 1);
  EXPECT_EQ(state->pendingAttachments()[0].name, QStringLiteral("отчёт.pdf"));
}

TEST_F(ComposerView, CtrlVAttachesClipboardFilesElsePastesItsText) {
  QFile doc(files.file("a.txt"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write("text");
  doc.close();
  clipboardText = QStringLiteral("вставка");
  typeText(field(), QStringLiteral("ab"));
  // No files are on the clipboard yet, so the text is pasted at the caret behind "ab".
  QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return state->text() == QStringLiteral("abвставка"); }));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("abвставка"));
  EXPECT_TRUE(state->pendingAttachments().isEmpty());

  // The same file listed twice gives one attachment. The clipboard text is still set, so the
  // unchanged field shows that files go before text.
  clipboard = {QUrl::fromLocalFile(doc.fileName()), QUrl::fromLocalFile(doc.fileName())};
  QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return state->pendingAttachments().size() == 1; }));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("abвставка"));
}

TEST_F(ComposerView, AttachmentScreenshots) {
  QStringList images;
  for (int i = 0; i < 3; ++i) {
    const QString path = files.file(QStringLiteral("p%1.png").arg(i));
    QImage picture(160, 120, QImage::Format_RGB32);
    // Hues 0, 90 and 180 make the three pictures easy to tell apart in the preview.
    picture.fill(QColor::fromHsv(i * 90, 160, 200));
    EXPECT_TRUE(picture.save(path, "PNG"));
    images << path;
  }
  QFile doc(files.file("Договор поставки 2026.pdf"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write(QByteArray(48'000, 'p'));
  doc.close();
  struct Shot {
    QString name;
    QStringList paths;
  };
  for (bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    for (const Shot& shot : std::vector<Shot>{{"preview_one_image", {images[0]}},
                                              {"preview_three_images", images},
                                              {"preview_mixed", {images[1], doc.fileName()}}}) {
      // The previous composer left its caption as the draft.
      drafts->clearDraft(chat);
      window(dark);
      // Taller than the usual 160 pixels, to make room for the preview above the row.
      host->resize(420, 420);
      // Each file is finished before the next one starts, which keeps the attachments in the order
      // of the list. The second argument marks the .png files as images.
      for (const QString& path : shot.paths) runTask(state->prepareAttachment(path, path.endsWith(".png")));
      typeText(field(), QStringLiteral("подпись"));
      EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_") + shot.name + theme).isEmpty());
    }
    // Drops the caption typed for the last shot, which would otherwise come back in the new
    // window.
    drafts->clearDraft(chat);
    window(dark);
    // The drag enters and is not dropped, so the overlay stays up while the picture is taken.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(images[0])});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar.get(), &enter);
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_drop_overlay") + theme).isEmpty());
  }
}

TEST_F(ComposerView, BannerAndSavingScreenshotsInBothThemes) {
  ChatController& c = *a->controller;
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("исходный"))));
  ASSERT_TRUE(waitUntil([&] {
    return c.timeline().messages().size() == 1 && c.timeline().messages()[0].sendStatus == MessageSendStatus::sent;
  }));
  const Message own = c.timeline().messages()[0];
  for (bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // Done before the window is rebuilt, so that the text awaited below can come from the edit
    // alone and not from an old draft.
    drafts->clearDraft(chat);
    window(dark);
    c.setEditing(own);
    ASSERT_TRUE(waitUntil([&] { return field()->toPlainText() == QStringLiteral("исходный"); }));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_editing") + theme).isEmpty());
    // The save waits on the server: the control stays disabled meanwhile.
    chats.script("PATCH", messagesPath() + QLatin1Char('/') + QString::number(own.id),
                 FakeChatServer::Scripted{.status = 0, .delayMs = 400});
    // Changes the text, so that Return has an edit to save.
    typeText(field(), QStringLiteral("!"));
    passGate();
    QTest::keyClick(field(), Qt::Key_Return);
    // Checked right after the key: saving begins during the press, and the answer delayed by 400
    // ms leaves time for the checks and the picture.
    ASSERT_TRUE(state->isSavingEdit());
    EXPECT_FALSE(bar->sendButton()->isEnabled());
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_saving") + theme).isEmpty());
    // The limit of five seconds leaves ample room for the scripted delay.
    ASSERT_TRUE(waitUntil([&] { return !state->isSavingEdit(); }, std::chrono::milliseconds(5000)));
    passGate();
    c.setReplyingTo(own);
    ASSERT_TRUE(waitUntil([&] { return bar->bannerLabel()->text() == QStringLiteral("Ответ на сообщение"); }));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_replying") + theme).isEmpty());
    // The conversation outlives the window, so a reply left set would show up over the edit banner
    // in the next theme.
    c.clearReply();
  }
}

// The platform recorder and camera as a script says: a recording written at start, no camera.
class ScriptedRecorder : public VoiceAudioRecorder {
public:
  QCoro::Task<bool> hasPermission() override { co_return true; }
  // The path is taken by value, so the coroutine has its own copy. The file is really written, as
  // a recording would be.
  QCoro::Task<void> start(VoiceRecordConfig, QString path) override {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(1024, 'a'));
    _path = path;
    co_return;
  }
  QCoro::Task<std::optional<QString>> stop() override {
    // Returns the path given at the last start, or nothing if there was none.
    const std::optional<QString> path = _path;
    co_return path;
  }
  void release() override {}
  void setLevelInterval(std::chrono::milliseconds) override {}

private:
  std::optional<QString> _path;
};

// The empty list of cameras is what matters here; the other methods do nothing or return empty
// values to satisfy the interface.
class NoCamera : public VideoCircleCamera {
public:
  std::vector<Device> cameras() override { return {}; }
  QCoro::Task<void> open(int) override { co_return; }
  bool isInitialized() const override { return false; }
  QSize previewSize() const override { return {}; }
  void startRecording() override {}
  QCoro::Task<QString> stopRecording() override { co_return QString(); }
  void release() override {}
};

TEST_F(ComposerView, TheMicStateRecordsAndAHeldCircleButtonOpensTheRecorder) {
  LoopbackVoiceModule module(*a->api, chat);
  voiceModule = &module;
  VoiceRecorderService service(
      clock, [] { return std::make_unique<ScriptedRecorder>(); }, files.path());
  int attaches = 0;
  // Counts how often the bar asks for the service, to show that building the window does not ask
  // yet.
  recorder = [&]() -> VoiceRecorderService* {
    ++attaches;
    return &service;
  };
  circle.clock = &clock;
  circle.tempDir = files.path();
  circle.camera = [] { return std::make_unique<NoCamera>(); };
  // Rebuilt so that the voice module, the recorder and the circle services set above reach the new
  // state and bar.
  window(true);
  ASSERT_TRUE(bar->recordButton());
  EXPECT_EQ(bar->recordButton()->objectName(), QStringLiteral("voice-record-button-inline"));
  EXPECT_TRUE(bar->recordButton()->isVisible());
  EXPECT_FALSE(bar->sendButton()->isVisible());
  EXPECT_EQ(bar->sendButton()->property("trailingKey").toString(), QStringLiteral("trailing-mic"));
  EXPECT_EQ(attaches, 0) << "the voice services attach at the first tap";
  // Content in the field puts the send control in place of the microphone, and clearing the field
  // brings it back.
  typeText(field(), QStringLiteral("т"));
  EXPECT_FALSE(bar->recordButton()->isVisible());
  EXPECT_TRUE(bar->sendButton()->isVisible());
  field()->clear();

  // Enter on the record button starts; the recording row stands in place of the field.
  bar->recordButton()->setFocus();
  QTest::keyClick(bar->recordButton(), Qt::Key_Return);
  EXPECT_EQ(attaches, 1);
  // The service starts first and the composer's state follows, so each gets its own wait.
  ASSERT_TRUE(waitUntil([&] { return service.state().status == RecorderStatus::recording; }));
  ASSERT_TRUE(waitUntil([&] { return state->isRecordingVoice(); }));
  EXPECT_FALSE(bar->textBox()->isVisible());
  EXPECT_TRUE(bar->recordingRow()->isVisible());
  EXPECT_FALSE(bar->captureToggle()->isVisible());
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_recording_dark")).isEmpty());
  // The test's clock does not move by itself, so this is what gives the recording its two seconds.
  clock.advance(2'000ms);
  // The same button that started the recording ends it, and the result waits as a pending voice
  // message instead of being sent.
  bar->recordButton()->click();
  ASSERT_TRUE(waitUntil([&] { return state->pendingVoice().has_value(); }));
  EXPECT_FALSE(state->isRecordingVoice());
  EXPECT_TRUE(bar->pendingVoiceRow()->isVisible());
  // Takes the pending message away so that the control row with its toggle is back for the next
  // part.
  state->clearPendingVoice();

  // The circle state: a hold opens the overlay; without a camera it ends as the camera error.
  bar->captureToggle()->click();
  ASSERT_TRUE(bar->circleButton()->isVisible());
  EXPECT_FALSE(bar->recordButton()->isVisible());
  EXPECT_EQ(bar->sendButton()->property("trailingKey").toString(), QStringLiteral("trailing-hexagon"));
  const QPoint centre = bar->circleButton()->rect().center();
  // Press and release are sent apart, so the button stays down until the hold is recognised.
  QTest::mousePress(bar->circleButton(), Qt::LeftButton, Qt::NoModifier, centre);
  // Without a camera the overlay may have closed with its error before it is seen, so either sign
  // ends the wait.
  ASSERT_TRUE(waitUntil([&] { return bar->circleOverlay() != nullptr || !errors.isEmpty(); }));
  QTest::mouseRelease(bar->circleButton(), Qt::LeftButton, Qt::NoModifier, centre);
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty() && !bar->circleOverlay(); }));
  EXPECT_TRUE(errors.front().startsWith(QStringLiteral("Не получилось открыть камеру")))
      << errors.front().toStdString();
  // A short tap opens nothing.
  errors.clear();
  // The release follows the press at once, so the hold is not reached.
  QTest::mouseClick(bar->circleButton(), Qt::LeftButton, Qt::NoModifier, centre);
  // Gives anything the tap may have queued a chance to run before its absence is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar->circleOverlay());
  EXPECT_TRUE(errors.isEmpty());
  voiceModule = nullptr;
}

TEST_F(ComposerView, WithAVoiceModuleTheToggleAndThePendingVoiceRowShow) {
  LoopbackVoiceModule module(*a->api, chat);
  // Set before window(), which hands the module to the state; without one the toggle would not be
  // shown.
  voiceModule = &module;
  for (bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    window(dark);
    ASSERT_TRUE(bar->captureToggle()->isVisible());
    // The tooltip names the mode a click leads to, not the present one: in voice mode it offers
    // the video circle, and after the click it offers voice.
    EXPECT_EQ(bar->captureToggle()->toolTip(), QStringLiteral("Видео-кружок"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_toggle_voice") + theme).isEmpty());
    bar->captureToggle()->click();
    EXPECT_EQ(bar->captureToggle()->toolTip(), QStringLiteral("Голосовое"));
    EXPECT_EQ(bar->captureToggle()->accessibleName(), QStringLiteral("Переключить на голосовое сообщение"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_toggle_video_circle") + theme).isEmpty());
    typeText(field(), QStringLiteral("т"));
    EXPECT_FALSE(bar->captureToggle()->isVisible());  // content: the send control instead
    field()->clear();

    // The flag becomes 1 or 0 in the name, so each theme gets its own file and the check at the
    // end cannot meet the other one's.
    const QString path = files.file(QStringLiteral("voice%1.m4a").arg(dark));
    QFile voice(path);
    ASSERT_TRUE(voice.open(QIODevice::WriteOnly));
    voice.write(QByteArray(64, 'a'));
    voice.close();
    // Handed in directly, so no recorder is needed. 65'400 ms is 65 whole seconds, shown as 01:05
    // with the rest dropped.
    state->handleVoiceRecorded(RecordedVoice{path, std::chrono::milliseconds(65'400), {10, 80}, 48000, "aac/m4a"});
    ASSERT_TRUE(bar->pendingVoiceRow()->isVisible());
    // The pending row stands in place of the whole control row, so one of the two is visible at a
    // time.
    EXPECT_FALSE(bar->controlRow()->isVisible());
    EXPECT_EQ(bar->pendingVoiceRow()->timeText(), QStringLiteral("00:00 / 01:05"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_pending_voice") + theme).isEmpty());
    // Deleting drops the pending message, brings back the control row and also removes the
    // recorded file from the disk.
    bar->pendingVoiceRow()->deleteButton()->click();
    EXPECT_FALSE(state->pendingVoice());
    EXPECT_FALSE(bar->pendingVoiceRow()->isVisible());
    EXPECT_TRUE(bar->controlRow()->isVisible());
    EXPECT_FALSE(QFileInfo::exists(path));
  }
  // The module ends with this function while the fixture lives on, so the fixture's pointer to it
  // is cleared.
  voiceModule = nullptr;
}

}  // namespace

}  // namespace chat_input_bar_test
