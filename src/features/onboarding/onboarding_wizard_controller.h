#pragma once

#include "models/app_language.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class Clock;
class ClockTimer;
class LanguageProvider;
class OnboardingAccountCreator;

// The state machine of the first-run wizard: language, welcome and key generation with the new
// account's id. The screen draws it and forwards taps and back requests; the controller owns the
// timers (the stage clock and the copy reset) and the single registration in flight.
class OnboardingWizardController : public QObject {
  Q_OBJECT
public:
  enum Step { languageStep = 0, welcomeStep = 1, keyGenerationStep = 2 };
  enum Stage { stageNone = 0, stageKeys = 1, stageSecure = 2, stageRegister = 3, stageDone = 4 };

  static constexpr int kStageTickMs = 1500;
  static constexpr int kCopyResetMs = 2000;
  static inline const QString kOnboardingCompletedKey = QStringLiteral("onboarding_completed");

  struct Services {
    OnboardingAccountCreator& account;
    LanguageProvider& language;
    platform::Preferences& preferences;
    Clock& clock;
    // Puts text on the system clipboard; nothing when not set.
    std::function<void(const QString&)> copyToClipboard = {};
    // Queues a success toast; the process-wide toast queue when not set.
    std::function<void(const QString&)> successToast = {};
  };

  OnboardingWizardController(Services services, bool isAddingAccount, QObject* parent = nullptr);
  ~OnboardingWizardController() override;

  bool isAddingAccount() const { return _isAddingAccount; }
  int step() const { return _step; }
  bool isGenerating() const { return _generating; }
  bool isGenerationInFlight() const { return _inFlight; }
  const std::optional<QString>& slotId() const { return _slotId; }
  const std::optional<QString>& errorText() const { return _errorText; }
  bool isCopied() const { return _copied; }
  int stage() const { return _stage; }
  // The close button of adding mode shows only while nothing is being generated.
  bool showsCancelButton() const { return _isAddingAccount && !_generating; }
  // The current language's text of `key`.
  QString text(const QString& key) const;
  LanguageProvider& language() const { return _language; }

  // After the first frame: someone who chose a language in an earlier run starts on the welcome page.
  void onFirstFrame();
  void chooseLanguage(AppLanguage language);
  // "Далее" on the language page.
  void confirmLanguage();
  // "Создать аккаунт" and "Повторить".
  void startKeyGeneration();
  void copySlotId();
  // "Начать общение".
  void navigateToHome();
  // The close button in adding mode.
  void cancelAdding();
  // A back request from the window (Escape, a menu command); the screen never pops by itself.
  void handleBackRequest();
  // The screen closed: timers stop and late results only clear the in-flight mark.
  void close();

Q_SIGNALS:
  void changed();
  // The page changed or was re-entered: its 600 ms entrance starts again.
  void stepEntered(int step);
  void navigateRequested(const QString& location);
  // Leave the wizard: pop it when the navigator can, else go to "/".
  void cancelRequested();

private:
  QCoro::Task<void> _runKeyGeneration();
  void _nextStep();
  void _enterStep(int step);
  void _startStageAdvancer();
  void _markStageDone();
  void _stopStageTimer();

  OnboardingAccountCreator& _account;
  LanguageProvider& _language;
  platform::Preferences& _preferences;
  Clock& _clock;
  std::function<void(const QString&)> _copyToClipboard;
  std::function<void(const QString&)> _successToast;
  bool _isAddingAccount;

  bool _shown = true;
  int _step = languageStep;
  bool _generating = false;
  bool _inFlight = false;
  std::optional<QString> _slotId;
  std::optional<QString> _errorText;
  bool _copied = false;
  int _stage = stageNone;
  ClockTimer* _stageTimer = nullptr;
  ClockTimer* _copyTimer = nullptr;
  // The slot that an earlier attempt registered but could not sign in to: a retry signs in to it
  // instead of creating a further account.
  std::optional<QString> _registeredSlotAwaitingSignIn;
};

}  // namespace tamrix
