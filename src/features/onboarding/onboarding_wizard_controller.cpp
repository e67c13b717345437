#include "features/onboarding/onboarding_wizard_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/onboarding/onboarding_account_creator.h"
#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "services/notifications/app_notification_service.h"
#include "strings/app_strings.h"

#include <QPointer>

namespace tamrix {

namespace {

// The text a person reads for a failure.
QString failureMessage(std::exception_ptr error) {
  return exceptionMessage(error, QStringLiteral("Unknown error"));
}

// A sign-in to the registered account that answered "no" without an error of its own.
const QString kSignInRefused = QStringLiteral("Не удалось войти в созданный аккаунт");

}  // namespace

OnboardingWizardController::OnboardingWizardController(Services services, bool isAddingAccount, QObject* parent)
    : QObject(parent),
      _account(services.account),
      _language(services.language),
      _preferences(services.preferences),
      _clock(services.clock),
      _copyToClipboard(std::move(services.copyToClipboard)),
      _successToast(std::move(services.successToast)),
      _isAddingAccount(isAddingAccount) {
  if (!_successToast) _successToast = [](const QString& text) { AppNotificationService::success(text); };
  connect(&_language, &LanguageProvider::changed, this, &OnboardingWizardController::changed);
}

OnboardingWizardController::~OnboardingWizardController() { close(); }

QString OnboardingWizardController::text(const QString& key) const {
  return AppStrings::get(key, appLanguageCode(_language.currentLanguage()));
}

void OnboardingWizardController::onFirstFrame() {
  // Only from the language page: a person quicker than the first frame is never sent back.
  if (!_shown || _step != languageStep || !_language.isLanguageSelected()) return;
  _step = welcomeStep;  // the entrance is not restarted
  Q_EMIT changed();
}

void OnboardingWizardController::chooseLanguage(AppLanguage language) {
  if (!_shown) return;
  auto task = [](QPointer<OnboardingWizardController> self, AppLanguage chosen) -> QCoro::Task<void> {
    try {
      co_await self->_language.setLanguage(chosen);
    } catch (...) {
      // The provider keeps the choice in memory; the page already follows it.
    }
  };
  task(this, language);
}

void OnboardingWizardController::confirmLanguage() {
  if (!_shown) return;
  auto task = [](QPointer<OnboardingWizardController> self) -> QCoro::Task<void> {
    try {
      co_await self->_language.markLanguageSelected();
    } catch (...) {
    }
    if (!self || !self->_shown) co_return;
    self->_nextStep();
  };
  task(this);
}

void OnboardingWizardController::_nextStep() { _enterStep(_step + 1); }

void OnboardingWizardController::_enterStep(int step) {
  _step = step;
  Q_EMIT changed();
  Q_EMIT stepEntered(_step);
}

void OnboardingWizardController::startKeyGeneration() {
  if (_inFlight || !_shown) return;
  _inFlight = true;
  _runKeyGeneration();
}

QCoro::Task<void> OnboardingWizardController::_runKeyGeneration() {
  QPointer<OnboardingWizardController> self(this);
  // Everything the body reads after a wait is taken from `self`, never from `this`.
  OnboardingAccountCreator& account = _account;
  const std::optional<QString> slotBefore = account.slotId();
  const std::optional<QString> awaitingSignIn = _registeredSlotAwaitingSignIn;
  try {
    _step = keyGenerationStep;
    _generating = true;
    _errorText.reset();
    Q_EMIT changed();
    Q_EMIT stepEntered(_step);
    _startStageAdvancer();

    bool ok = false;
    if (awaitingSignIn) {
      // The account exists on the server already; only its sign-in failed.
      ok = co_await account.loginWithSignature();
      if (!self) co_return;
      if (!ok) throw AppException(kSignInRefused);
    } else {
      ok = co_await account.registerWithKeys();
    }
    if (!self || !self->_shown) {
      if (self) self->_inFlight = false;
      co_return;
    }
    self->_registeredSlotAwaitingSignIn.reset();
    self->_slotId = account.slotId();
    self->_preferences.setBool(kOnboardingCompletedKey, true);
    self->_markStageDone();
    self->_generating = false;
    self->_inFlight = false;
    Q_EMIT self->changed();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!self) co_return;
    self->_stopStageTimer();
    if (!awaitingSignIn) {
      // A new slot means the server created the account before the sign-in failed.
      const std::optional<QString> slotAfter = account.slotId();
      if (slotAfter && !slotAfter->isEmpty() && slotAfter != slotBefore)
        self->_registeredSlotAwaitingSignIn = slotAfter;
    }
    if (self->_shown) {
      self->_generating = false;
      self->_stage = stageNone;
      self->_errorText = failureMessage(error);
      Q_EMIT self->changed();
    }
    self->_inFlight = false;
  }
}

void OnboardingWizardController::_startStageAdvancer() {
  _stopStageTimer();
  _stage = stageKeys;
  _stageTimer = _clock.createTimer(this);
  _stageTimer->setSingleShot(false);
  connect(_stageTimer, &ClockTimer::timeout, this, [this] {
    if (!_shown || _stage > stageSecure) {
      _stopStageTimer();
      return;
    }
    ++_stage;
    Q_EMIT changed();
  });
  _stageTimer->start(std::chrono::milliseconds(kStageTickMs));
  Q_EMIT changed();
}

void OnboardingWizardController::_stopStageTimer() {
  if (!_stageTimer) return;
  _stageTimer->stop();
  _stageTimer->deleteLater();
  _stageTimer = nullptr;
}

void OnboardingWizardController::_markStageDone() {
  _stopStageTimer();
  if (_shown) _stage = stageDone;
}

void OnboardingWizardController::copySlotId() {
  if (!_shown || !_slotId) return;
  if (_copyToClipboard) _copyToClipboard(*_slotId);
  _copied = true;
  _successToast(text(QStringLiteral("id_copied")));
  if (_copyTimer) {
    _copyTimer->stop();
    _copyTimer->deleteLater();
  }
  _copyTimer = _clock.createTimer(this);
  _copyTimer->setSingleShot(true);
  connect(_copyTimer, &ClockTimer::timeout, this, [this] {
    if (!_shown) return;
    _copied = false;
    Q_EMIT changed();
  });
  _copyTimer->start(std::chrono::milliseconds(kCopyResetMs));
  Q_EMIT changed();
}

void OnboardingWizardController::navigateToHome() {
  if (_shown) Q_EMIT navigateRequested(QStringLiteral("/"));
}

void OnboardingWizardController::cancelAdding() {
  if (_shown) Q_EMIT cancelRequested();
}

void OnboardingWizardController::handleBackRequest() {
  if (!_shown || _generating) return;
  if (_step == languageStep) {
    if (_isAddingAccount) cancelAdding();
    return;
  }
  // The finished or failed key page, like any later value, goes back to the welcome page.
  _enterStep(_step >= keyGenerationStep ? welcomeStep : _step - 1);
}

void OnboardingWizardController::close() {
  if (!_shown) return;
  _shown = false;
  _stopStageTimer();
  if (_copyTimer) {
    _copyTimer->stop();
    _copyTimer->deleteLater();
    _copyTimer = nullptr;
  }
}

}  // namespace tamrix
