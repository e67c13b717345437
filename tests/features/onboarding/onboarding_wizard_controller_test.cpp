/*
 * Drives the onboarding wizard's controller without any window, from the language page over the
 * welcome page to key generation and back. A scripted account creator stands in for the session,
 * and a manual clock decides when registrations end, when stages change and when the copied mark
 * goes out. Preferences live in a temporary directory and stay the same when a test builds a
 * second wizard, which then behaves like a later start of the application. The usual order in a
 * test is to set the script, call make(), start an action, advance the clock and then wait until
 * the coroutine has caught up.
 */
#include "features/onboarding/onboarding_wizard_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/onboarding/onboarding_account_creator.h"
#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Registration with scripted timing and outcome on the test clock. A registration that fails at
// its sign-in keeps the new slot, as the session does.
class ScriptedRegistration : public OnboardingAccountCreator {
public:
  explicit ScriptedRegistration(Clock& clock) : clock(clock) {}
  Clock& clock;
  // At zero the calls do not wait at all and need no clock movement; otherwise a test must advance
  // the clock by this much before they end.
  int delayMs = 0;
  // Thrown before a slot exists, so a retry has to register again.
  std::optional<QString> registerError;
  // Thrown after the slot was set, so the account exists although the call failed, and a retry has
  // to sign in.
  bool failSignInAfterRegistering = false;
  bool loginOk = true;
  int registrations = 0;
  int logins = 0;
  std::optional<QString> slot;

  QCoro::Task<bool> registerWithKeys() override {
    // Counted before the wait and the errors, so failed attempts are included. The number also
    // makes the slot ids differ: the first attempt gives "NEW001", the second "NEW002".
    const int n = ++registrations;
    if (delayMs > 0) co_await clock.sleep(std::chrono::milliseconds(delayMs));
    if (registerError) throw AppException(*registerError);
    slot = QStringLiteral("NEW00") + QString::number(n);
    if (failSignInAfterRegistering)
      throw AppException(QStringLiteral("Обрыв сети во время авторизации. Повторите вход."));
    co_return true;
  }
  // Leaves the slot as it is: signing in uses the account that an earlier registration made.
  QCoro::Task<bool> loginWithSignature() override {
    ++logins;
    if (delayMs > 0) co_await clock.sleep(std::chrono::milliseconds(delayMs));
    auto copied = loginOk;
    co_return copied;
  }
  std::optional<QString> slotId() const override { return slot; }
};

// The wizard is declared after the preferences, language, clock and registration it refers to, so
// it is destroyed before them. The clock likewise comes before the registration, which keeps a
// reference to it.
class OnboardingWizardTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    language = std::make_unique<LanguageProvider>(*prefs);
    runTask(language->initialize());
  }

  // Replaces the wizard but keeps the preferences, the language, the script and the recorded
  // toasts, navigations and cancels. Counts therefore run on across two calls within one test.
  void make(bool adding = false) {
    wizard = std::make_unique<OnboardingWizardController>(
        OnboardingWizardController::Services{registration, *language, *prefs, clock,
                                             [this](const QString& text) { clipboard = text; },
                                             [this](const QString& text) { toasts << text; }},
        adding);
    QObject::connect(wizard.get(), &OnboardingWizardController::navigateRequested,
                     [this](const QString& l) { navigations << l; });
    QObject::connect(wizard.get(), &OnboardingWizardController::cancelRequested, [this] { ++cancels; });
  }

  // A key that was never written counts as not completed.
  bool completed() const { return prefs->getBool(OnboardingWizardController::kOnboardingCompletedKey).value_or(false); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<LanguageProvider> language;
  ManualClock clock;
  ScriptedRegistration registration{clock};
  std::unique_ptr<OnboardingWizardController> wizard;
  QString clipboard;
  QStringList toasts;
  QStringList navigations;
  int cancels = 0;
};

TEST_F(OnboardingWizardTest, LanguagePageUntilNextThenWelcome) {
  make();
  wizard->onFirstFrame();
  EXPECT_EQ(wizard->step(), OnboardingWizardController::languageStep);
  wizard->confirmLanguage();  // keeping the preselected language still records a choice
  ASSERT_TRUE(waitUntil([&] { return wizard->step() == OnboardingWizardController::welcomeStep; }));
  EXPECT_TRUE(prefs->getBool(LanguageProvider::kSelectedKey).value_or(false));

  make();  // a later run starts on the welcome page after the first frame
  EXPECT_EQ(wizard->step(), OnboardingWizardController::languageStep);
  wizard->onFirstFrame();
  EXPECT_EQ(wizard->step(), OnboardingWizardController::welcomeStep);

  make();  // a first frame drawn late does not take back a step the person already took
  // Moves on to key generation before the first frame has been reported.
  wizard->startKeyGeneration();
  ASSERT_EQ(wizard->step(), OnboardingWizardController::keyGenerationStep);
  wizard->onFirstFrame();
  EXPECT_EQ(wizard->step(), OnboardingWizardController::keyGenerationStep);
}

TEST_F(OnboardingWizardTest, ChoosingALanguageSwitchesTheTextsAtOnce) {
  make();
  EXPECT_EQ(wizard->text("next"), QStringLiteral("Далее"));
  wizard->chooseLanguage(AppLanguage::en);
  ASSERT_TRUE(waitUntil([&] { return wizard->text("next") == QStringLiteral("Next"); }));
  // Choosing only switches the language; the page changes with confirmLanguage().
  EXPECT_EQ(wizard->step(), OnboardingWizardController::languageStep);
}

TEST_F(OnboardingWizardTest, StageClockFollowsTimeOnlyAndSuccessWritesCompletion) {
  registration.delayMs = 10'000;
  make();
  wizard->startKeyGeneration();
  EXPECT_EQ(wizard->step(), OnboardingWizardController::keyGenerationStep);
  EXPECT_TRUE(wizard->isGenerating());
  // Pairs on both sides of each limit: stage 2 begins at exactly 1500 ms and stage 3 at 3000 ms.
  // After that nothing changes up to 9999 ms, although the registration is still running.
  const std::pair<int, int> timeline[] = {{1499, 1}, {1500, 2}, {2999, 2}, {3000, 3}, {4500, 3}, {9999, 3}};
  int at = 0;
  for (auto [t, stage] : timeline) {
    // The times are absolute while the clock moves by steps, so only the difference is added:
    // 1499, then 1, then 1499 and so on.
    clock.advance(std::chrono::milliseconds(t - at));
    at = t;
    EXPECT_EQ(wizard->stage(), stage) << t;
  }
  EXPECT_FALSE(completed());
  // The last of the 10 000 ms. The registration ends, and only now is completion written.
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  EXPECT_EQ(wizard->stage(), OnboardingWizardController::stageDone);
  EXPECT_EQ(wizard->slotId(), std::optional<QString>(QStringLiteral("NEW001")));
  EXPECT_TRUE(completed());
  EXPECT_FALSE(wizard->isGenerationInFlight());
}

TEST_F(OnboardingWizardTest, QuickRegistrationNeverShowsStageTwo) {
  registration.delayMs = 500;
  make();
  QList<int> stages;
  QObject::connect(wizard.get(), &OnboardingWizardController::changed, [&] {
    // Keeps a stage only when it differs from the last one, because the signal also comes for
    // other changes.
    if (stages.isEmpty() || stages.back() != wizard->stage()) stages << wizard->stage();
  });
  wizard->startKeyGeneration();
  // The answer arrives at 500 ms, well before stage 2 would begin at 1500 ms, so the stages go
  // straight to 4.
  clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  EXPECT_FALSE(stages.contains(2));
  EXPECT_EQ(stages.back(), 4);
}

TEST_F(OnboardingWizardTest, SingleFlightAndFailureThenRetry) {
  registration.delayMs = 1000;
  registration.registerError = QStringLiteral("[503] Service Unavailable");
  make();
  wizard->startKeyGeneration();
  wizard->startKeyGeneration();  // a second tap while in flight does nothing
  clock.advance(1000ms);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  EXPECT_EQ(registration.registrations, 1);
  EXPECT_EQ(wizard->errorText(), std::optional<QString>(QStringLiteral("[503] Service Unavailable")));
  EXPECT_EQ(wizard->stage(), OnboardingWizardController::stageNone);
  EXPECT_FALSE(completed());
  EXPECT_EQ(clock.activeTimerCount(), 0);  // the stage clock stopped

  // Clears the scripted error so that the second attempt succeeds. Starting it must also drop the
  // old error text and begin at the first stage again.
  registration.registerError.reset();
  wizard->startKeyGeneration();  // "Повторить"
  EXPECT_FALSE(wizard->errorText());
  EXPECT_EQ(wizard->stage(), OnboardingWizardController::stageKeys);
  EXPECT_TRUE(wizard->isGenerating());
  clock.advance(1000ms);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  EXPECT_EQ(registration.registrations, 2);
  EXPECT_TRUE(completed());
}

TEST_F(OnboardingWizardTest, RetryAfterAFailedSignInSignsInWithoutASecondAccount) {
  registration.failSignInAfterRegistering = true;
  make();
  wizard->startKeyGeneration();
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  ASSERT_TRUE(wizard->errorText());
  EXPECT_FALSE(completed());

  // The first attempt left the slot "NEW001" behind, so this one calls the sign-in: one
  // registration, one login and the same id.
  wizard->startKeyGeneration();
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  EXPECT_EQ(registration.registrations, 1);
  EXPECT_EQ(registration.logins, 1);
  EXPECT_EQ(wizard->slotId(), std::optional<QString>(QStringLiteral("NEW001")));
  EXPECT_TRUE(completed());

  // After success, going back and creating again makes a further account.
  wizard->handleBackRequest();
  EXPECT_EQ(wizard->step(), OnboardingWizardController::welcomeStep);
  // Without this the new registration would fail at its sign-in again. The creator still reports
  // the old slot here, yet the wizard registers anew, because the account before it was finished.
  registration.failSignInAfterRegistering = false;
  wizard->startKeyGeneration();
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  EXPECT_EQ(registration.registrations, 2);
}

TEST_F(OnboardingWizardTest, ClosingDuringRegistrationLeavesCompletionUnwritten) {
  registration.delayMs = 2000;
  make();
  wizard->startKeyGeneration();
  // Closing does not stop the registration, which still runs to its end on the clock. Its result
  // is dropped: the wizard shows no slot id and completion is not written.
  wizard->close();
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerationInFlight(); }));
  EXPECT_FALSE(completed());
  EXPECT_FALSE(wizard->slotId());
}

TEST_F(OnboardingWizardTest, CopyKeepsItsMarkUntilTwoSecondsAfterTheLastTap) {
  make();
  wizard->copySlotId();  // no id yet: nothing
  EXPECT_TRUE(toasts.isEmpty());
  wizard->startKeyGeneration();
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  wizard->copySlotId();
  EXPECT_EQ(clipboard, QStringLiteral("NEW001"));
  EXPECT_TRUE(wizard->isCopied());
  clock.advance(1500ms);
  // The second copy starts the two seconds again. At 3499 ms after the first tap the mark still
  // stands, though the first tap alone would have cleared it at 2000 ms; it goes out 1 ms later.
  wizard->copySlotId();
  clock.advance(1999ms);
  EXPECT_TRUE(wizard->isCopied());
  clock.advance(1ms);
  EXPECT_FALSE(wizard->isCopied());
  // Two toasts for two copies; the call made before there was an id added none.
  EXPECT_EQ(toasts, (QStringList{"ID скопирован!", "ID скопирован!"}));
}

TEST_F(OnboardingWizardTest, BackRules) {
  registration.delayMs = 1000;
  make(/*adding=*/true);
  wizard->handleBackRequest();  // language page while adding: leave
  EXPECT_EQ(cancels, 1);
  wizard->onFirstFrame();
  wizard->confirmLanguage();
  ASSERT_TRUE(waitUntil([&] { return wizard->step() == 1; }));
  EXPECT_TRUE(wizard->showsCancelButton());
  wizard->startKeyGeneration();
  EXPECT_FALSE(wizard->showsCancelButton());  // hidden while generating
  wizard->handleBackRequest();                // nothing while generating
  EXPECT_EQ(wizard->step(), 2);
  clock.advance(1000ms);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isGenerating(); }));
  // With generation over, back works again and goes one page at a time, from 2 to 1 and from 1 to
  // 0.
  wizard->handleBackRequest();
  EXPECT_EQ(wizard->step(), 1);
  wizard->handleBackRequest();
  EXPECT_EQ(wizard->step(), 0);

  make(/*adding=*/false);
  wizard->handleBackRequest();  // first run: nothing on the language page
  // Still the one cancel counted for the adding wizard above; the first-run wizard sent none.
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(wizard->step(), 0);
  wizard->navigateToHome();
  EXPECT_EQ(navigations, QStringList{"/"});
}

}  // namespace
