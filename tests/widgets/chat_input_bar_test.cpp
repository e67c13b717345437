// The composer's view offscreen: keys into the field against the loopback chat server, the
// banners, the field's growth, and screenshots of its states in both themes.
#include "widgets/chat_input_bar.h"

#include "design/glass_theme_host.h"
#include "features/chat/presentation/controllers/conversation_fixture.h"
#include "services/chat/drafts_service.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// Typed characters as the keyboard sends them (QTest's own key clicks know only ASCII).
void typeText(QWidget* widget, const QString& text) {
  for (QChar ch : text) {
    // The character travels in the event's text while the key stays unknown, so Cyrillic reaches
    // the field as it is. One event goes out per UTF-16 unit, so a character outside the basic
    // plane would arrive in two halves. sendEvent returns only after delivery, so callers can
    // check the field at once.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(widget, &release);
  }
}

// Puts a real composer state and bar on top of the conversation fixture. The drafts service is
// made once per test, while window() can replace the state, the host and the bar as often as a
// test needs.
class ComposerView : public ConversationTest {
protected:
  void SetUp() override {
    // The base goes first because the next lines use its account and chat.
    ConversationTest::SetUp();
    a->openAndStart(chat);
    drafts = std::make_unique<DraftsService>(*a->prefs, clock);
    window(true);
  }
  void TearDown() override {
    bar.reset();
    host.reset();
    state.reset();
    ConversationTest::TearDown();
  }
  void window(bool dark, int width = 420) {
    // The old bar goes before the host it sits in, and both go before the state the bar points to.
    bar.reset();
    host.reset();
    state.reset();
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(width, 160);
    state = std::make_unique<ChatInputBarState>(chat, *drafts, clock, a->controller.get(), ChatInputBarPorts{});
    state->start();
    // The draft has to finish loading before a test types, or it could land on the typed text. A
    // failed ASSERT here leaves only window(), not the test that called it.
    ASSERT_TRUE(waitUntil([&] { return state->draftLoaded(); }));
    auto* column = new QVBoxLayout(host.get());
    // The stretch takes the spare height, which keeps the bar at the bottom of the host.
    column->addStretch(1);
    ChatInputBar::Params params;
    params.onFooterHeightChanged = [this](double h) { heights.push_back(h); };
    // Stands in for the real panel with a bare widget and keeps both callbacks, so a test can pick
    // an emoji or close the panel by calling them.
    params.makeEmojiPanel = [this](std::function<void(QString)> onSelected, std::function<void()> onClose) {
      auto* panel = new QWidget;
      panel->setObjectName(QStringLiteral("test_emoji_panel"));
      pickEmoji = std::move(onSelected);
      closePanel = std::move(onClose);
      return panel;
    };
    bar.reset(new ChatInputBar(state.get(), params));
    // The layout makes the host the bar's parent while the unique_ptr still holds it. Resetting
    // the bar first takes it out of the host; the other order would delete it twice.
    column->addWidget(bar.get());
    host->show();
    bar->field()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return state->fieldFocused(); }));
  }
  QPlainTextEdit* field() const { return bar->field(); }
  // Past the send gate between presses meant to send.
  void passGate() { clock.advance(ChatInputBarState::kSendGateWindow); }

  // Members are destroyed in reverse, so this order also lets the bar go first, then the host, the
  // state and the drafts.
  std::unique_ptr<DraftsService> drafts;
  std::unique_ptr<ChatInputBarState> state;
  std::unique_ptr<GlassThemeHost> host;
  std::unique_ptr<ChatInputBar> bar;
  // Footer heights in the order reported; window() does not clear them.
  std::vector<double> heights;
  std::function<void(QString)> pickEmoji;
  std::function<void()> closePanel;
};

TEST_F(ComposerView, EnterSendsAndEnterWithAModifierDoesNot) {
  typeText(field(), QStringLiteral("один"));
  EXPECT_EQ(state->text(), QStringLiteral("один"));
  EXPECT_TRUE(bar->sendButton()->isVisible());
  EXPECT_EQ(bar->sendButton()->property("trailingKey").toString(), QStringLiteral("trailing-send"));
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 1; }));
  EXPECT_EQ(field()->toPlainText(), QString());
  EXPECT_FALSE(bar->sendButton()->isVisible());

  // With the gate still shut, a modified Enter that wrongly sent would be held back, and the
  // unchanged count below would prove nothing.
  passGate();
  typeText(field(), QStringLiteral("два"));
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  typeText(field(), QStringLiteral("три"));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("два\nтри"));
  for (Qt::KeyboardModifier held : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    QTest::keyClick(field(), Qt::Key_Return, held);
    QTest::keyClick(field(), Qt::Key_Enter, held | Qt::KeypadModifier);
  }
  // A post reaches the server through the event loop, so a wrong one gets time to show up before
  // the count is read.
  spinFor(30ms);
  EXPECT_EQ(chats.postsTo(chat), 1);
  EXPECT_TRUE(field()->toPlainText().startsWith(QStringLiteral("два\nтри")));

  // Replaces whatever the modified presses left behind. The keypad's Enter carries KeypadModifier
  // by itself, and that one does not stop it from sending.
  field()->setPlainText(QStringLiteral("четыре"));
  QTest::keyClick(field(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 2; }));
  EXPECT_EQ(field()->toPlainText(), QString());

  // A held key repeats; within the gate the repeats send nothing more.
  passGate();
  typeText(field(), QStringLiteral("пять"));
  for (int i = 0; i < 3; ++i) {
    // Only the first press is fresh; for i of 1 and 2 the event is marked as auto-repeat. The
    // first sends and empties the field, then an x follows each press, so "xxx" shows that the
    // repeats neither cleared the field nor added a line break.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
    QCoreApplication::sendEvent(field(), &repeat);
    typeText(field(), QStringLiteral("x"));
  }
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 3; }));
  spinFor(30ms);
  EXPECT_EQ(chats.postsTo(chat), 3);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("xxx"));
}

TEST_F(ComposerView, TheFieldGrowsToFourLinesAndReportsItsHeight) {
  const int oneLine = field()->height();
  typeText(field(), QStringLiteral("a"));
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  typeText(field(), QStringLiteral("b"));
  const int twoLines = field()->height();
  EXPECT_GT(twoLines, oneLine);
  // Six more breaks take the text from two lines to eight, well past the limit, so the ninth line
  // below must leave the height alone.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    typeText(field(), QStringLiteral("c"));
  }
  const int many = field()->height();
  EXPECT_GT(many, twoLines);
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field()->height(), many);  // four lines at most, then it scrolls
  ASSERT_FALSE(heights.empty());
  // Neighbouring reports differ by at least one pixel, so a repeated or barely changed height is
  // not reported. The first has nothing to be compared with.
  for (size_t i = 1; i < heights.size(); ++i) EXPECT_GE(std::abs(heights[i] - heights[i - 1]), 1.0);
}

TEST_F(ComposerView, TheEditBannerClosesAndTheReplyBannerWins) {
  ChatController& c = *a->controller;
  ASSERT_TRUE(runTask(c.sendMessage(QStringLiteral("исходный"))));
  ASSERT_TRUE(
      waitUntil([&] { return c.messages().size() == 1 && c.messages()[0].sendStatus == MessageSendStatus::sent; }));
  // A copy, so it stays valid however the controller's list changes later.
  const Message own = c.messages()[0];
  c.setEditing(own);
  ASSERT_TRUE(waitUntil([&] { return field()->toPlainText() == QStringLiteral("исходный"); }));
  EXPECT_TRUE(bar->bannerLabel()->isVisible());
  EXPECT_EQ(bar->bannerLabel()->text(), QStringLiteral("Редактирование сообщения"));
  EXPECT_EQ(bar->sendButton()->toolTip(), QStringLiteral("Сохранить"));
  EXPECT_EQ(bar->sendButton()->accessibleName(), QStringLiteral("Подтвердить редактирование"));
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_editing_dark")).isEmpty());

  // The edit is still on when the reply starts. Closing the banner drops just the reply and
  // uncovers the edit; a second close ends the edit and empties the field.
  c.setReplyingTo(own);
  ASSERT_TRUE(waitUntil([&] { return bar->bannerLabel()->text() == QStringLiteral("Ответ на сообщение"); }));
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_replying_dark")).isEmpty());
  bar->bannerClose()->click();
  ASSERT_TRUE(waitUntil([&] { return !c.replyingTo(); }));
  ASSERT_TRUE(waitUntil([&] { return bar->bannerLabel()->text() == QStringLiteral("Редактирование сообщения"); }));
  bar->bannerClose()->click();
  EXPECT_FALSE(c.editingMessage());
  EXPECT_EQ(field()->toPlainText(), QString());
  ASSERT_TRUE(waitUntil([&] { return !bar->bannerLabel()->isVisible(); }));
}

TEST_F(ComposerView, TheReadOnlyBannerShowsTheHintOrTheDefaultText) {
  struct Case {
    QString hint;
    QString shown;
  };
  // A hint of spaces alone counts as none and gives the default text; any other hint loses its
  // outer spaces.
  for (const Case& k : {Case{QString(), QStringLiteral("Публикация в этом чате сейчас недоступна")},
                        Case{QStringLiteral("   "), QStringLiteral("Публикация в этом чате сейчас недоступна")},
                        Case{QStringLiteral("  Только админы пишут  "), QStringLiteral("Только админы пишут")}}) {
    EXPECT_EQ(ChatInputBar::readOnlyText(k.hint), k.shown);
    ChatInputBar::Params params;
    params.isReadOnly = true;
    params.readOnlyHint = k.hint;
    // A read-only bar works without a state and builds no field, hence the null pointer.
    ChatInputBar readOnly(nullptr, params);
    EXPECT_TRUE(readOnly.readOnlyBanner()->text().endsWith(k.shown));
    EXPECT_EQ(readOnly.field(), nullptr);
  }
}

TEST_F(ComposerView, TheEmojiButtonOpensThePanelWhoseEmojiGoToTheCaret) {
  typeText(field(), QStringLiteral("ок"));
  QTextCursor cursor = field()->textCursor();
  cursor.setPosition(0);
  // textCursor() returns a copy, so the caret moves only once the cursor is set back.
  field()->setTextCursor(cursor);
  ASSERT_NE(bar->emojiButton(), nullptr);
  EXPECT_EQ(bar->emojiButton()->toolTip(), QStringLiteral("Эмодзи"));
  bar->emojiButton()->click();
  ASSERT_NE(bar->emojiPanel(), nullptr);
  EXPECT_TRUE(state->isEmojiPanelVisible());
  EXPECT_EQ(bar->emojiButton()->toolTip(), QStringLiteral("Клавиатура"));
  EXPECT_EQ(bar->emojiButton()->accessibleName(), QStringLiteral("Показать клавиатуру"));
  ASSERT_TRUE(pickEmoji);
  pickEmoji(QStringLiteral("😀"));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("😀ок"));
  // The emoji takes two UTF-16 units, so a caret that stood at 0 ends at 2, just before the old
  // text.
  EXPECT_EQ(field()->textCursor().position(), 2);
  EXPECT_TRUE(state->isEmojiPanelVisible());
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_emoji_panel_dark")).isEmpty());
  closePanel();
  EXPECT_FALSE(state->isEmojiPanelVisible());
  // The state hides the panel at once, but the widget may go only on a later turn of the event
  // loop.
  ASSERT_TRUE(waitUntil([&] { return bar->emojiPanel() == nullptr; }));
}

TEST_F(ComposerView, TheEmojiButtonShowsFrom340Wide) {
  struct Case {
    int width;
    bool shown;
  };
  // 339 and 340 sit on either side of the threshold. It is the bar's own width that counts, so the
  // bar is resized directly and the host stays as it was.
  for (const Case& k : {Case{299, false}, Case{339, false}, Case{340, true}, Case{420, true}}) {
    bar->resize(k.width, bar->height());
    EXPECT_EQ(bar->emojiButton()->isVisible(), k.shown) << k.width;
  }
}

TEST_F(ComposerView, Screenshots) {
  for (bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // Two widths fall below the emoji button's threshold of 340 and two above it, so both layouts
    // are pictured.
    for (int width : {280, 320, 350, 420}) {
      window(dark, width);
      EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_idle_%1").arg(width) + theme).isEmpty());
    }
    window(dark);
    typeText(field(), QStringLiteral("Привет! Как дела?"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_text") + theme).isEmpty());
    // Removes the editable bar so that the read-only one takes its place in the column instead of
    // sitting under it.
    bar.reset();
    ChatInputBar::Params params;
    params.isReadOnly = true;
    ChatInputBar* readOnly = new ChatInputBar(nullptr, params);
    // The host becomes the owner here and deletes this bar when the next window() or TearDown
    // resets it.
    host->layout()->addWidget(readOnly);
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("chat_input_bar_read_only") + theme).isEmpty());
  }
}

}  // namespace
