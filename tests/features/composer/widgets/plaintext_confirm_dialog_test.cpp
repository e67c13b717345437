// The plaintext question: which answer each way of closing it gives, drawn in both themes.
#include "features/composer/widgets/plaintext_confirm_dialog.h"

#include "design/glass_theme_host.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCheckBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace plaintext_confirm_dialog_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Asks the plaintext question about a voice message and checks both the answer and the wording.
// One test awaits the answer in a coroutine while it presses buttons or Escape on the overlay; the
// other opens the overlay directly and reads its texts. Both use the texts built here from a
// fallback decision with a reason code, and a host window that window() rebuilds for a theme.
PlaintextConfirmTexts voiceTexts() {
  OutgoingEncryptionDecision decision;
  decision.mode = OutgoingEncryptionMode::plaintextFallback;
  decision.encryptionFallbackReason = QStringLiteral("missing_user_key");
  return ChatInputBarRules::plaintextConfirmTexts(ChatPolicyMessageType::voice, decision);
}

class PlaintextQuestion : public ::testing::Test {
protected:
  void SetUp() override { window(true); }
  void window(bool dark) {
    GlassStyle style = GlassStyle::forDark(dark);
    // Reduced animation keeps transitions from holding up the opening and closing that the tests
    // wait for.
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(520, 420);
    host->show();
  }
  // Null while no question is open, which is how a test notices that one has appeared.
  GlassOverlay* overlay() const { return host->findChild<GlassOverlay*>(); }
  std::unique_ptr<GlassThemeHost> host;
};

TEST_F(PlaintextQuestion, EachWayOfClosingGivesItsAnswer) {
  struct Case {
    const char* name;
    std::function<void(GlassOverlay*)> close;
    bool confirmed;
    bool remember;
  };
  // Remembering counts only together with sending: a ticked box followed by cancel still gives
  // rememberChoice false. Escape answers like cancel.
  const std::vector<Case> cases{
      {"Отмена", [](GlassOverlay* o) { o->findChild<AppButton*>("plaintext_confirm_cancel")->click(); }, false, false},
      {"Отмена with the box ticked",
       [](GlassOverlay* o) {
         o->findChild<QCheckBox*>("plaintext_confirm_remember")->setChecked(true);
         o->findChild<AppButton*>("plaintext_confirm_cancel")->click();
       },
       false, false},
      {"Escape", [](GlassOverlay* o) { QTest::keyClick(o, Qt::Key_Escape); }, false, false},
      {"Отправить", [](GlassOverlay* o) { o->findChild<AppButton*>("plaintext_confirm_send")->click(); }, true, false},
      {"Отправить with the box ticked",
       [](GlassOverlay* o) {
         o->findChild<QCheckBox*>("plaintext_confirm_remember")->setChecked(true);
         o->findChild<AppButton*>("plaintext_confirm_send")->click();
       },
       true, true},
  };
  for (const Case& k : cases) {
    // The optional stays empty until the dialog answers, which tells "no answer yet" from a
    // refusal. Shared ownership keeps it alive for both the coroutine and the test.
    auto answer = std::make_shared<std::optional<PlaintextConfirmResult>>();
    // The window and the result are passed as parameters, not captured. Parameters are copied into
    // the coroutine frame, while captures live in the lambda object, which is gone once this
    // statement ends, with the coroutine still suspended.
    auto task = [](QWidget* w, std::shared_ptr<std::optional<PlaintextConfirmResult>> out) -> QCoro::Task<void> {
      auto ask = PlaintextConfirmDialog::ask(w, voiceTexts());
      *out = co_await std::move(ask);
    }(host.get(), answer);
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; })) << k.name;
    // Turns null when the overlay is destroyed, which the last wait of the loop relies on.
    QPointer<GlassOverlay> o = overlay();
    // Each question starts unticked, even after a case that ticked the box.
    EXPECT_FALSE(o->findChild<QCheckBox*>("plaintext_confirm_remember")->isChecked()) << k.name;
    k.close(o);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); })) << k.name;
    EXPECT_EQ((*answer)->confirmed, k.confirmed) << k.name;
    EXPECT_EQ((*answer)->rememberChoice, k.remember) << k.name;
    // Deferred deletions are delivered explicitly, since processing events in a nested loop may
    // leave them queued. The old overlay must be gone before the next case, or overlay() could
    // find it instead of the new one.
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !o;
    })) << k.name;
  }
}

TEST_F(PlaintextQuestion, ShowsTypeModeReasonAndTheRememberBox) {
  for (bool dark : {true, false}) {
    window(dark);
    // Opened without awaiting an answer, since only the texts matter here.
    GlassOverlay* o = PlaintextConfirmDialog::open(host.get(), voiceTexts());
    QStringList lines;
    for (const char* name : {"plaintext_confirm_title", "plaintext_confirm_line_0", "plaintext_confirm_line_1",
                             "plaintext_confirm_line_2"})
      lines << o->findChild<GlassText*>(name)->text();
    // The reason code "missing_user_key" reaches the user as a sentence, and the message type
    // appears both in its own line and in the label of the remember box.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Отправить без шифрования?"), QStringLiteral("Тип: Голосовые"),
                                  QStringLiteral("Режим: Plaintext fallback"),
                                  QStringLiteral("Причина: Не найдены ключи части участников")}));
    EXPECT_EQ(o->findChild<QCheckBox*>("plaintext_confirm_remember")->text(),
              QStringLiteral("Запомнить для этого чата и типа \"Голосовые\""));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("plaintext_confirm_dialog_") +
                                                (dark ? QStringLiteral("dark") : QStringLiteral("light")))
                     .isEmpty());
    // Closes the question before the next window() call replaces the host under it.
    o->close(0);
  }
}

}  // namespace

}  // namespace plaintext_confirm_dialog_test
