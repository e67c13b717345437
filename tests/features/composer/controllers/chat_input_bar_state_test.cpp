// The composer's state without widgets: drafts, typing, the deferred focus, the emoji panel and
// the external send handler, on the test clock and temporary preferences.
#include "features/composer/controllers/chat_input_bar_state.h"

#include "core/clock.h"
#include "core/json.h"
#include "features/conversation/controller/chat_composer_link.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "platform/preferences.h"
#include "services/chat/drafts_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace chat_input_bar_state_test {

using namespace tamrix;
using namespace std::chrono_literals;
using namespace tamrix::testing;

namespace {

// In the ComposerState tests this id belongs to no conversation, because the chat link passed
// there is nullptr. It serves as the draft's key: the stored JSON holds the draft under the string
// "41".
constexpr int64_t kChat = 41;

// The co_return after the throw is what makes this a coroutine. The exception is therefore kept in
// the returned task and surfaces when the composer awaits it. Without that line the throw would
// escape from the call of the port itself.
QCoro::Task<void> failWith(QString error) {
  throw std::runtime_error(error.toStdString());
  co_return;
}

// Both parameters are taken by value, so the coroutine's frame holds its own copy of the text and
// its own share of the list. It has no suspension point, so the text is in the list as soon as the
// call returns.
QCoro::Task<void> acceptText(std::shared_ptr<QStringList> sent, QString text) {
  sent->append(text);
  co_return;
}

class ComposerState : public ::testing::Test {
protected:
  // A fatal failure here makes googletest skip the test body, so the tests may dereference prefs
  // and drafts without checking. The slot "s1" has to match the one in stored(), which reads the
  // same preference key.
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    drafts = std::make_unique<DraftsService>(*prefs, clock, QStringLiteral("s1"));
  }

  // Starts the composer but does not wait for its draft. That gap is deliberate: a test can attach
  // spies, type or dispose before the load, and calls loadDraft() when it wants the load finished.
  // Ports left empty mean that no send handler and no toasts are wired.
  std::unique_ptr<ChatInputBarState> make(ChatInputBarPorts ports = {}) {
    auto state = std::make_unique<ChatInputBarState>(kChat, *drafts, clock, nullptr, std::move(ports));
    state->start();
    return state;
  }
  // The draft load runs on the next turn of the event loop.
  static void loadDraft(ChatInputBarState& state) {
    // An ASSERT in a helper returns from the helper alone. After a timeout the failure is recorded
    // but the calling test carries on with its next line.
    ASSERT_TRUE(waitUntil([&] { return state.draftLoaded(); }));
  }

  // Reads the preference afresh and bypasses DraftsService, so it shows what was written and not
  // what the service remembers. A key that was never written counts as "{}", which gives an empty
  // object with no chats in it.
  Json stored() const {
    return *parseJson(prefs->getString(DraftsService::preferenceKey(QStringLiteral("s1"))).value_or("{}").toUtf8());
  }

  // The order of these members matters, since they are destroyed from the last to the first:
  // drafts goes before the preferences and the clock it was built on, and the directory goes last.
  // A composer is a local of the test body, so it is gone before any of them.
  TempDir dir;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<DraftsService> drafts;
};

TEST_F(ComposerState, AStoredDraftFillsTheFieldAsStoredWithTheCaretAtItsEnd) {
  drafts->saveDraft(kChat, QStringLiteral("  черновик  "));
  auto state = make();
  // The spy can be attached after start() because the load has not run yet; attached after
  // loadDraft() it would miss the one textReplaced signal.
  QSignalSpy replaced(state.get(), &ChatInputBarState::textReplaced);
  loadDraft(*state);
  EXPECT_EQ(state->text(), QStringLiteral("  черновик  "));
  // The caret counts UTF-16 units: 2 blanks, 8 letters and 2 blanks make 12. A load that trimmed
  // the draft would leave it at 8.
  EXPECT_EQ(state->caret(), 12);
  ASSERT_EQ(replaced.count(), 1);
  EXPECT_EQ(replaced.at(0).at(0).toString(), QStringLiteral("  черновик  "));
  EXPECT_TRUE(state->hasText());
}

TEST_F(ComposerState, DisposalKeepsTheTrimmedTextAndAnEmptiedFieldRemovesTheDraft) {
  auto typed = make();
  loadDraft(*typed);
  // The blank at the end is typed on purpose: the field holds 4 characters and dispose() stores 3.
  // Compare the failed send further down, which stores the text with its blanks.
  typed->userEditedText(QStringLiteral("abc "), 4);
  typed->dispose();
  const Json entry = stored()[std::to_string(kChat)];
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(entry["text"], "abc");
  EXPECT_TRUE(QDateTime::fromString(toQString(entry["timestamp"].get<std::string>()), Qt::ISODateWithMs).isValid())
      << entry.dump();

  // The draft comes back into a new composer; the user deletes it and leaves.
  auto emptied = make();
  loadDraft(*emptied);
  ASSERT_EQ(emptied->text(), QStringLiteral("abc"));
  // An empty field removes the draft here because the draft had loaded and the user then cleared
  // it. The removal is checked twice, in the service and in the stored JSON.
  emptied->userEditedText(QString(), 0);
  emptied->dispose();
  EXPECT_EQ(drafts->getDraft(kChat), std::nullopt);
  EXPECT_FALSE(stored().contains(std::to_string(kChat)));
}

TEST_F(ComposerState, AComposerGoneBeforeItsDraftLoadedLeavesTheDraft) {
  drafts->saveDraft(kChat, QStringLiteral("сохранённый"));
  auto state = make();
  // The event loop has not turned since start(), so the field is still empty although a draft
  // exists. If dispose() took that emptiness for the user's choice, opening and quickly leaving a
  // chat would delete the draft.
  state->dispose();
  EXPECT_EQ(drafts->getDraft(kChat), QStringLiteral("сохранённый"));
}

TEST_F(ComposerState, ALateDraftDoesNotReplaceTyping) {
  drafts->saveDraft(kChat, QStringLiteral("старый"));
  auto state = make();
  // The edit arrives between start() and the load. The load still completes, as loadDraft()
  // requires, but leaves the typed text alone, and dispose() then overwrites the old draft with
  // the new text.
  state->userEditedText(QStringLiteral("новое"), 5);
  loadDraft(*state);
  EXPECT_EQ(state->text(), QStringLiteral("новое"));
  state->dispose();
  EXPECT_EQ(drafts->getDraft(kChat), QStringLiteral("новое"));
}

TEST_F(ComposerState, HasTextFlipsOnlyWithTheTrimmedText) {
  auto state = make();
  loadDraft(*state);
  QSignalSpy flips(state.get(), &ChatInputBarState::hasTextChanged);
  state->userEditedText(QStringLiteral("  "), 2);
  // Two blanks trim to nothing, so hasText stays false and no signal is sent. The first letter
  // flips it to true, the next two change nothing, and clearing the field flips it back: two
  // signals for five edits.
  EXPECT_EQ(flips.count(), 0);
  state->userEditedText(QStringLiteral("  п"), 3);
  state->userEditedText(QStringLiteral("  пр"), 4);
  state->userEditedText(QStringLiteral("  при"), 5);
  ASSERT_EQ(flips.count(), 1);
  EXPECT_TRUE(flips.at(0).at(0).toBool());
  state->userEditedText(QString(), 0);
  ASSERT_EQ(flips.count(), 2);
  EXPECT_FALSE(flips.at(1).at(0).toBool());
  EXPECT_FALSE(state->hasText());
}

TEST_F(ComposerState, ADeferredFocusRequestCloseBehindOneThatTookEffectIsDropped) {
  auto state = make();
  QSignalSpy focus(state.get(), &ChatInputBarState::focusRequested);
  state->requestTextFocusSafely();
  // The request is held for 16 ms: nothing at 15 ms, the signal at 16. Counting from the start of
  // the test, the first request takes effect at 16 ms.
  clock.advance(15ms);
  EXPECT_EQ(focus.count(), 0);
  clock.advance(1ms);
  ASSERT_EQ(focus.count(), 1);
  // The field gains the focus and loses it again, so the drop that follows can't be put down to a
  // field that is already focused. What remains is the short distance to the last request that
  // took effect.
  state->setFieldFocused(true);
  state->setFieldFocused(false);

  // 100 ms after the one that took effect, also with the focus lost in between.
  clock.advance(84ms);
  // Asked at 100 ms and due at 116, which is 100 ms after the effect at 16, so it is dropped. The
  // timer count of 0 shows that it was not postponed either. The next one, asked at 200 and due at
  // 216, is 200 ms after it and passes.
  state->requestTextFocusSafely();
  clock.advance(16ms);
  EXPECT_EQ(focus.count(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);

  clock.advance(84ms);  // 200 ms after the one that took effect
  state->requestTextFocusSafely();
  clock.advance(16ms);
  EXPECT_EQ(focus.count(), 2);

  // A field that has the focus takes no request; a newer request replaces a pending one.
  clock.advance(300ms);
  state->setFieldFocused(true);
  state->requestTextFocusSafely();
  clock.advance(16ms);
  EXPECT_EQ(focus.count(), 2);
  state->setFieldFocused(false);
  state->requestTextFocusSafely();
  clock.advance(10ms);
  // The second request restarts the wait. After another 10 ms the first one would be 20 ms old and
  // due, yet nothing has fired; 6 ms later the second reaches its own 16 ms, and the two requests
  // give one signal.
  state->requestTextFocusSafely();
  clock.advance(10ms);
  EXPECT_EQ(focus.count(), 2);
  clock.advance(6ms);
  EXPECT_EQ(focus.count(), 3);
}

TEST_F(ComposerState, TheEmojiPanelOpensAt320AndClosesWhenTheFieldTakesTheFocus) {
  auto state = make();
  loadDraft(*state);
  state->setFieldFocused(true);
  QSignalSpy panel(state.get(), &ChatInputBarState::emojiPanelVisibilityChanged);
  QSignalSpy release(state.get(), &ChatInputBarState::focusReleaseRequested);
  QSignalSpy focus(state.get(), &ChatInputBarState::focusRequested);
  // With the field focused, the toggle asks the widget to let go of the focus. The test plays the
  // widget and answers with setFieldFocused(false), after which the panel has been announced once
  // with its height of 320.
  state->toggleEmojiPicker();
  EXPECT_EQ(release.count(), 1);
  state->setFieldFocused(false);
  ASSERT_EQ(panel.count(), 1);
  EXPECT_TRUE(panel.at(0).at(0).toBool());
  EXPECT_EQ(panel.at(0).at(1).toDouble(), 320.0);

  // Never a selection: the emoji goes to the end.
  state->userEditedText(QStringLiteral("ок"), -1);
  state->onEmojiSelected(QStringLiteral("😀"), -1, -1);
  EXPECT_EQ(state->text(), QStringLiteral("ок😀"));
  // An emoji outside the basic plane takes two UTF-16 units, so the caret stands at 2 + 2 = 4. In
  // the next call the range 0 to 2 covers both letters; the new emoji replaces them and the caret
  // lands behind it, at 2.
  EXPECT_EQ(state->caret(), 4);
  state->onEmojiSelected(QStringLiteral("👍"), 0, 2);
  EXPECT_EQ(state->text(), QStringLiteral("👍😀"));
  EXPECT_EQ(state->caret(), 2);
  EXPECT_TRUE(state->isEmojiPanelVisible());

  // Toggling an open panel does not hide it at once. It makes a deferred focus request, and the
  // panel stays until the field reports the focus, here after 16 ms. Code that expects the panel
  // to be gone right after the toggle would be wrong.
  state->toggleEmojiPicker();
  EXPECT_TRUE(state->isEmojiPanelVisible());
  clock.advance(16ms);
  ASSERT_EQ(focus.count(), 1);
  state->setFieldFocused(true);
  EXPECT_FALSE(state->isEmojiPanelVisible());
  ASSERT_EQ(panel.count(), 2);
  EXPECT_FALSE(panel.at(1).at(0).toBool());
  EXPECT_EQ(panel.at(1).at(1).toDouble(), 0.0);
  clock.advance(500ms);
  EXPECT_EQ(panel.count(), 2);
}

TEST_F(ComposerState, AFailedExternalSendPutsTheUntrimmedTextBackAsTheDraft) {
  auto toasts = std::make_shared<QStringList>();
  auto sent = std::make_shared<QStringList>();
  // The flag is shared with the handler and read at each call, so the test can turn a failing
  // handler into an accepting one without building a new composer.
  auto fail = std::make_shared<bool>(true);
  ChatInputBarPorts ports;
  ports.showError = [toasts](QString text) { toasts->append(text); };
  ports.onSendText = [sent, fail](QString text) {
    return *fail ? failWith(QStringLiteral("SocketException: Connection reset")) : acceptText(sent, text);
  };
  auto state = make(std::move(ports));
  loadDraft(*state);
  // The caret of 11 counts 2 blanks, 7 letters, a blank and the line break. The failed send has to
  // bring back all of them, in the field as well as in the draft.
  state->userEditedText(QStringLiteral("  заметка \n"), 11);
  runTask(state->sendMessage());
  EXPECT_EQ(state->text(), QStringLiteral("  заметка \n"));
  EXPECT_EQ(state->caret(), 11);
  EXPECT_EQ(drafts->getDraft(kChat), QStringLiteral("  заметка \n"));
  EXPECT_EQ(
      *toasts,
      QStringList{QStringLiteral("Ошибка отправки: Сервер недоступен. Проверьте интернет и попробуйте ещё раз.")});

  // Within the gate's 200 ms nothing goes; after it the trimmed text does, and the draft goes.
  *fail = false;
  // The failed attempt also counts for the gate. 150 ms after it the handler would accept, but is
  // not reached; 50 ms more make exactly 200, and the send goes through, so the limit itself is
  // already open.
  clock.advance(150ms);
  runTask(state->sendMessage());
  EXPECT_TRUE(sent->isEmpty());
  clock.advance(50ms);
  runTask(state->sendMessage());
  EXPECT_EQ(*sent, QStringList{QStringLiteral("заметка")});
  EXPECT_EQ(state->text(), QString());
  EXPECT_EQ(drafts->getDraft(kChat), std::nullopt);

  // Blanks only: nothing is sent and the blanks stay.
  clock.advance(200ms);
  state->userEditedText(QStringLiteral("   "), 3);
  runTask(state->sendMessage());
  EXPECT_EQ(sent->size(), 1);
  EXPECT_EQ(state->text(), QStringLiteral("   "));
}

// --- Against the conversation's controller and the loopback chat server -----------------------

struct Asker {
  // One entry per question, in the order asked. The list is never cleared, so the tests check
  // running totals: a size of 2 means that one more question came after the first.
  std::vector<std::pair<ChatPolicyMessageType, OutgoingEncryptionDecision>> asked;
  PlaintextConfirmResult answer;
};

// Finishes within the call, so the composer gets its answer without a turn of the event loop. In
// an answer the first flag confirms the plaintext send and the second asks to remember the choice.
QCoro::Task<PlaintextConfirmResult> answerWith(PlaintextConfirmResult result) { co_return result; }

class ComposerConversation : public ConversationTest {
protected:
  // Needs a controller that is already open. Drafts go to the account's own preferences and slot.
  // The handlers capture shared pointers instead of the fixture, and the answer is read when the
  // question comes, so a test can change it between two sends.
  std::unique_ptr<ChatInputBarState> compose(ChatController& c) {
    drafts = std::make_unique<DraftsService>(*a->prefs, clock, a->slot);
    ChatInputBarPorts ports;
    std::shared_ptr<Asker> questions = asker;
    ports.confirmPlaintext = [questions](ChatPolicyMessageType type, OutgoingEncryptionDecision decision) {
      questions->asked.emplace_back(type, decision);
      return answerWith(questions->answer);
    };
    std::shared_ptr<QStringList> shown = toasts;
    ports.showError = [shown](QString text) { shown->append(text); };
    auto state =
        std::make_unique<ChatInputBarState>(c.chatId, *drafts, clock, new ChatComposerLink(c), std::move(ports));
    state->start();
    // EXPECT is used because ASSERT can't return from a function with a result. Waiting here means
    // the tests type into a composer whose draft load is already over.
    EXPECT_TRUE(waitUntil([&] { return state->draftLoaded(); }));
    return state;
  }

  // A direct chat with an account that never registered a device key: nobody can encrypt for it.
  ChatController& openKeylessChat() {
    const QString keyless = auth.addAccount(QByteArray(32, 'k'));
    keylessChat = chats.createChat(a->slot, {keyless}, QStringLiteral("direct"));
    a->openAndStart(keylessChat);
    return *a->controller;
  }

  // Gives nullptr for an empty timeline, so the waits check the pointer first. It points into the
  // timeline's own list, which changes as messages arrive; fetch it anew after each step, or copy
  // the message as the edit test does.
  static const Message* lastRow(const ChatController& c) {
    return c.timeline().messages().isEmpty() ? nullptr : &c.timeline().messages()[c.timeline().messages().size() - 1];
  }

  std::shared_ptr<Asker> asker = std::make_shared<Asker>();
  std::shared_ptr<QStringList> toasts = std::make_shared<QStringList>();
  std::unique_ptr<DraftsService> drafts;
  int64_t keylessChat = 0;
};

TEST_F(ComposerConversation, EachEnterSendsTheTextThenInTheFieldHoweverQuicklyTheyFollow) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  auto state = compose(c);
  // Typed quickly: each Return well inside the gate's 200 ms of the one before.
  QStringList typed;
  for (int n = 1; n <= 20; ++n) {
    typed << QStringLiteral("сообщение %1").arg(n);
    state->userEditedText(typed.back(), static_cast<int>(typed.back().size()));
    runTask(state->sendMessage());
    EXPECT_EQ(state->text(), QString()) << typed.back().toStdString();
    // At this same distance of 150 ms the external handler's second send was held back. In a
    // conversation each text must go, and the field must be empty before the next one is typed.
    clock.advance(150ms);
  }
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 20; })) << chats.postsTo(chat);
  // Each text is a message of its own, exactly as typed (the rows' order is the test clock's).
  QStringList shown;
  for (const Message& m : rows(c)) shown << m.content;
  // Sorting as strings puts number 10 before number 2, but does so on both sides, so the
  // comparison still finds a lost, doubled or merged text.
  shown.sort();
  typed.sort();
  EXPECT_EQ(shown, typed);
  EXPECT_EQ(drafts->getDraft(chat), std::nullopt);
  EXPECT_TRUE(asker->asked.empty());
}

TEST_F(ComposerConversation, TheFieldIsFilledOncePerEditAndASaveDisablesTheControlUntilTheAnswer) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("исходный"))));
  ASSERT_TRUE(waitUntil([&] { return lastRow(c) && lastRow(c)->sendStatus == MessageSendStatus::sent; }));
  // A copy, because the save changes the row: the id kept here proves at the end that the row was
  // edited and not sent anew.
  const Message original = *lastRow(c);
  auto state = compose(c);

  c.setEditing(original);
  ASSERT_TRUE(waitUntil([&] { return state->text() == QStringLiteral("исходный"); }));
  EXPECT_EQ(state->banner(), ChatInputBarBanner::edit);
  EXPECT_EQ(state->trailing(), ChatInputBarTrailing::send);
  state->userEditedText(QStringLiteral("исходный!"), 9);

  // Choosing the same message again keeps the user's changes.
  QSignalSpy changes(&c, &ChatController::changed);
  c.setEditing(original);
  ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(state->text(), QStringLiteral("исходный!"));

  // After the banner's close it fills anew.
  state->closeEditBanner();
  EXPECT_EQ(state->text(), QString());
  EXPECT_FALSE(c.editingMessage());
  c.setEditing(original);
  ASSERT_TRUE(waitUntil([&] { return state->text() == QStringLiteral("исходный"); }));

  // An empty field saves nothing.
  state->userEditedText(QString(), 0);
  // The coroutine runs up to its first suspension within the call, so the saving flag can be read
  // before the task is finished. For an empty field it is never raised, and the edit stays open.
  auto empty = state->sendMessage();
  EXPECT_FALSE(state->isSavingEdit());
  runTask(std::move(empty));
  EXPECT_TRUE(c.editingMessage());

  clock.advance(200ms);
  state->userEditedText(QStringLiteral("правка"), 6);
  // The task is kept unfinished to look at the state in between: the flag is up and the field is
  // already empty. A second sendMessage() in that moment ends without disturbing the first, which
  // then completes.
  auto save = state->sendMessage();
  EXPECT_TRUE(state->isSavingEdit());
  EXPECT_EQ(state->text(), QString());
  runTask(state->sendMessage());  // the control is disabled while saving
  runTask(std::move(save));
  EXPECT_FALSE(state->isSavingEdit());
  EXPECT_FALSE(c.editingMessage());
  EXPECT_EQ(lastRow(c)->content, QStringLiteral("правка"));
  EXPECT_EQ(lastRow(c)->id, original.id);
  EXPECT_TRUE(toasts->isEmpty());
}

TEST_F(ComposerConversation, AFailedEditPutsTheTextBackWithItsBlanks) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  auto state = compose(c);
  Message missing;
  // The test never posts a message with this id, so the controller accepts the edit but saving it
  // has to fail.
  missing.id = 987654;
  missing.uuid = QStringLiteral("3f1c2a4e-0000-4000-8000-00000000beef");
  missing.chatId = chat;
  missing.senderId = a->userId;
  missing.content = QStringLiteral("пропавшее");
  c.setEditing(missing);
  ASSERT_TRUE(waitUntil([&] { return state->text() == QStringLiteral("пропавшее"); }));
  state->userEditedText(QStringLiteral("  не выйдет  "), 13);
  runTask(state->sendMessage());
  EXPECT_FALSE(state->isSavingEdit());
  EXPECT_EQ(state->text(), QStringLiteral("  не выйдет  "));
  EXPECT_EQ(drafts->getDraft(chat), QStringLiteral("  не выйдет  "));
  ASSERT_EQ(toasts->size(), 1);
  EXPECT_TRUE(toasts->front().startsWith(QStringLiteral("Ошибка отправки: "))) << toasts->front().toStdString();
}

TEST_F(ComposerConversation, ATextThePolicyForbidsInPlaintextAsksAndGoesOnlyConfirmed) {
  ChatController& c = openKeylessChat();
  auto state = compose(c);
  // The mode settles some time after opening. A send before that could be judged by a mode that is
  // about to change, so the test waits until the chat counts as unencrypted.
  ASSERT_TRUE(waitUntil([&] { return !isEncryptedMode(c.chatMembers().composeEncryptionMode()); }));
  state->userEditedText(QStringLiteral("секрет"), 6);
  asker->answer = {false, false};
  runTask(state->sendMessage());
  ASSERT_EQ(asker->asked.size(), 1u);
  EXPECT_EQ(asker->asked[0].first, ChatPolicyMessageType::text);
  EXPECT_FALSE(isEncryptedMode(asker->asked[0].second.mode));
  // A refusal costs the user nothing: the text is still in the field and the server has received
  // no post.
  EXPECT_EQ(state->text(), QStringLiteral("секрет"));
  EXPECT_EQ(chats.postsTo(keylessChat), 0);

  clock.advance(200ms);
  asker->answer = {true, false};
  runTask(state->sendMessage());
  EXPECT_EQ(asker->asked.size(), 2u);
  EXPECT_EQ(state->text(), QString());
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(keylessChat) == 1; }));
  const Json& posted = chats.chat(keylessChat)->messages.back();
  EXPECT_EQ(posted.value("encryption_mode", std::string()), "plaintext_fallback") << posted.dump();
  ASSERT_TRUE(waitUntil([&] { return lastRow(c) && lastRow(c)->sendStatus == MessageSendStatus::sent; }));
  EXPECT_EQ(lastRow(c)->content, QStringLiteral("секрет"));
  // Not remembered: the policy still forbids plaintext texts.
  EXPECT_FALSE(c.chatMembers().policyForType(ChatPolicyMessageType::text).allowsPlaintext());
}

TEST_F(ComposerConversation, ARowRetryOfARefusedTextGoesOnlyConfirmed) {
  ChatController& c = openKeylessChat();
  auto state = compose(c);
  ASSERT_TRUE(waitUntil([&] { return !isEncryptedMode(c.chatMembers().composeEncryptionMode()); }));
  // Sending through the controller's sender goes past the composer, so no question is asked. The
  // row fails without a post, which is the starting point a retry needs.
  runTask(c.sender().send(QStringLiteral("упало")));
  ASSERT_TRUE(waitUntil([&] { return lastRow(c) && lastRow(c)->sendStatus == MessageSendStatus::failed; }));
  EXPECT_EQ(chats.postsTo(keylessChat), 0);

  asker->answer = {false, false};
  runTask(state->retryFailedText(*lastRow(c)));
  ASSERT_EQ(asker->asked.size(), 1u);
  QCoreApplication::processEvents();
  EXPECT_EQ(lastRow(c)->sendStatus, MessageSendStatus::failed);
  EXPECT_EQ(chats.postsTo(keylessChat), 0);

  clock.advance(600ms);  // past the controller's repeat guard
  asker->answer = {true, false};
  runTask(state->retryFailedText(*lastRow(c)));
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(keylessChat) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return lastRow(c) && lastRow(c)->sendStatus == MessageSendStatus::sent; }));
  EXPECT_EQ(lastRow(c)->content, QStringLiteral("упало"));
}

TEST_F(ComposerConversation, ARememberedVoiceChoiceIsStoredAndNotAskedAgain) {
  ChatController& c = openKeylessChat();
  auto state = compose(c);
  asker->answer = {false, false};
  EXPECT_FALSE(runTask(state->ensurePolicyAllowsSend(ChatPolicyMessageType::voice)));
  ASSERT_EQ(asker->asked.size(), 1u);
  // Both names refer into the first element of the list. A later question may move the elements,
  // so they are used before the next call and not after it.
  const auto& [type, decision] = asker->asked[0];
  EXPECT_EQ(type, ChatPolicyMessageType::voice);
  EXPECT_EQ(decision.mode, OutgoingEncryptionMode::plaintextFallback);
  EXPECT_EQ(decision.encryptionFallbackReason, QStringLiteral("missing_user_key"));
  EXPECT_EQ(ChatInputBarRules::plaintextConfirmTexts(type, decision).typeLine, QStringLiteral("Тип: Голосовые"));

  asker->answer = {true, true};
  EXPECT_TRUE(runTask(state->ensurePolicyAllowsSend(ChatPolicyMessageType::voice)));
  EXPECT_EQ(asker->asked.size(), 2u);
  EXPECT_TRUE(c.chatMembers().policyForType(ChatPolicyMessageType::voice).allowPlaintextOnFailure());
  const Json& stored = chats.chat(keylessChat)->encryptionPolicy;
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  // Each default is the opposite of the expected value, so a missing entry fails the test instead
  // of passing by accident: voice must be stored as true and text as false.
  EXPECT_EQ(stored["voice"].value("allow_plaintext_on_failure", false), true) << stored.dump();
  EXPECT_EQ(stored["text"].value("allow_plaintext_on_failure", true), false) << stored.dump();

  EXPECT_TRUE(runTask(state->ensurePolicyAllowsSend(ChatPolicyMessageType::voice)));
  // The answer is still a yes, so the result alone proves little. The unchanged count of 2 shows
  // that the stored policy decided.
  EXPECT_EQ(asker->asked.size(), 2u);
  // Other kinds still ask.
  asker->answer = {false, false};
  EXPECT_FALSE(runTask(state->ensurePolicyAllowsSend(ChatPolicyMessageType::image)));
  EXPECT_EQ(asker->asked.size(), 3u);
}

}  // namespace

}  // namespace chat_input_bar_state_test
