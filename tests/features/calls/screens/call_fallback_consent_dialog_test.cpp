// The plaintext fallback question of a call: its text, that only its buttons answer it, both themes.
#include "features/calls/screens/call_fallback_consent_dialog.h"

#include "design/glass_theme_host.h"
#include "features/calls/screens/call_fallback_question_host.h"
#include "support/event_loop.h"
#include "support/recording_call_screen_port.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace call_fallback_consent_dialog_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Gives each test a fresh themed host window that owns the dialogs opened in it.
class CallFallbackConsent : public ::testing::Test {
protected:
  void SetUp() override { window(true); }
  // May be called again within a test: assigning the new host destroys the old one with all its
  // children, so pointers to widgets from the earlier window must not be used afterwards.
  void window(bool dark) {
    GlassStyle style = GlassStyle::forDark(dark);
    // Set before the host is built, because the style is handed over in its constructor.
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(520, 460);
    host->show();
  }
  // Returns null when no overlay exists, which is what the waits test for. With several overlays
  // it yields just one of them, so an old one must be gone before the next is looked up.
  GlassOverlay* overlay() const { return host->findChild<GlassOverlay*>(); }
  std::unique_ptr<GlassThemeHost> host;
};

TEST_F(CallFallbackConsent, OnlyItsButtonsAnswerIt) {
  struct Case {
    const char* name;
    const char* button;
    bool continuePlain;
  } cases[] = {{"Продолжить без шифрования", "call_fallback_consent_continue", true},
               {"Завершить звонок", "call_fallback_consent_end", false}};
  for (const Case& k : cases) {
    // An empty optional means "not answered yet", which a plain bool could not tell from false.
    // Shared ownership keeps the slot alive for the coroutine even if a failed ASSERT leaves the
    // test early.
    auto answer = std::make_shared<std::optional<bool>>();
    // The window and the slot are passed as parameters, not captured: parameters are copied into
    // the coroutine frame, while captures would die with the temporary lambda as soon as the
    // coroutine first suspends.
    auto task = [](QWidget* w, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
      auto asking = CallFallbackConsentDialog::ask(w, 42, QStringLiteral("key_decryption_failed"));
      *out = co_await std::move(asking);
    }(host.get(), answer);
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; })) << k.name;
    QPointer<GlassOverlay> o = overlay();
    // Neither Escape nor a tap beside the card closes it.
    QTest::keyClick(o, Qt::Key_Escape);
    // The point (4, 4) is near the overlay's corner, away from the card.
    QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(4, 4));
    // Lets any answer set off by the key or the click arrive before the check that there is none.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer->has_value()) << k.name;
    EXPECT_EQ(o->findChild<QAbstractButton*>(k.button)->text(), QString::fromUtf8(k.name));
    o->findChild<QAbstractButton*>(k.button)->click();
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); })) << k.name;
    // The first star goes through the shared pointer, the second through the optional.
    EXPECT_EQ(**answer, k.continuePlain) << k.name;
    // Deferred deletions are flushed by hand, as ordinary event processing may leave them queued.
    // The next case must not start while overlay() could still find this dialog.
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !o;
    })) << k.name;
  }
}

TEST_F(CallFallbackConsent, NamesTheParticipantAndTheReasonInBothThemes) {
  // With no participant and an empty reason the text falls back to "неизвестно" and "unknown" and
  // leaves no blank fields.
  EXPECT_EQ(CallFallbackConsentDialog::bodyText(std::nullopt, {}),
            QStringLiteral("Не удалось установить/применить ключи шифрования для звонка.\n\nУчастник: неизвестно\n"
                           "Причина: unknown\n\nПродолжить звонок без шифрования?"));
  for (bool dark : {true, false}) {
    window(dark);
    GlassOverlay* o = CallFallbackConsentDialog::open(host.get(), 42, QStringLiteral("key_decryption_failed"));
    EXPECT_EQ(o->findChild<GlassDialog*>("call_fallback_consent_dialog")->title(), QStringLiteral("Отключить E2EE?"));
    QStringList lines;
    // The dialog shows each non-empty line of the body as its own text widget, numbered from 0 to
    // 3; the blank lines of bodyText have no widget.
    for (int i = 0; i < 4; ++i)
      lines << o->findChild<GlassText*>(QStringLiteral("call_fallback_consent_line_%1").arg(i))->text();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Не удалось установить/применить ключи шифрования для звонка."),
                                  QStringLiteral("Участник: 42"), QStringLiteral("Причина: key_decryption_failed"),
                                  QStringLiteral("Продолжить звонок без шифрования?")}));
    // An empty result from saveScreenshot counts as a failure, so each theme must produce an
    // image.
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("call_fallback_consent_") +
                                                (dark ? QStringLiteral("dark") : QStringLiteral("light")))
                     .isEmpty());
    o->close(0);
  }
}

// The window asks the call's question once, hands the answer back, and closes a question the call
// withdrew without answering it.
TEST_F(CallFallbackConsent, TheWindowAsksEachQuestionOnceAndClosesAWithdrawnOne) {
  // Declared before the question host, which keeps a pointer to it, so the port is destroyed last.
  RecordingCallScreenPort port;
  CallFallbackQuestionHost questions(&port, host.get());
  CallScreenMedia asking;
  asking.fallbackQuestion = CallScreenMedia::FallbackQuestion{7, QStringLiteral("key_wait_timeout")};
  port.setMedia(asking);
  ASSERT_TRUE(waitUntil([&] { return questions.dialog() != nullptr; }));
  // Sends the same question again while its dialog is open; the media state can be repeated
  // without a second dialog stacking up.
  port.setMedia(asking);
  EXPECT_EQ(host->findChildren<GlassOverlay*>().size(), 1) << "one dialog for one question";
  QPointer<GlassOverlay> first = questions.dialog();
  first->findChild<QAbstractButton*>("call_fallback_consent_continue")->click();
  ASSERT_TRUE(waitUntil([&] { return !port.fallbackAnswers.empty(); }));
  EXPECT_EQ(port.fallbackAnswers, std::vector<bool>{true});
  // The dialog may be hidden or already deleted by now. The null check comes first so that a
  // deleted one is never dereferenced.
  ASSERT_TRUE(waitUntil([&] { return !first || !first->isVisible(); }));
  // The call still reports the question after it was answered, so the window has to remember that
  // it dealt with this one.
  port.setMedia(asking);
  EXPECT_EQ(questions.dialog(), nullptr) << "an answered question is not asked again";

  CallScreenMedia another;
  // A different participant and reason make this a new question, so the earlier answer does not
  // suppress it.
  another.fallbackQuestion = CallScreenMedia::FallbackQuestion{8, QStringLiteral("key_decryption_failed")};
  port.setMedia(another);
  ASSERT_TRUE(waitUntil([&] { return questions.dialog() != nullptr; }));
  QPointer<GlassOverlay> second = questions.dialog();
  // Default media carries no question, which is how the call withdraws one.
  port.setMedia(CallScreenMedia{});
  ASSERT_TRUE(waitUntil([&] { return !second || !second->isVisible(); }));
  EXPECT_EQ(questions.dialog(), nullptr);
  // The single entry is the answer to the first question; closing the second dialog must not be
  // reported as a refusal.
  EXPECT_EQ(port.fallbackAnswers, std::vector<bool>{true}) << "a withdrawn question has no answer";
}

}  // namespace

}  // namespace call_fallback_consent_dialog_test
