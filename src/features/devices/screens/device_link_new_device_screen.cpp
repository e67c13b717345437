/*
 * Shows a QR code by which another device can link this one, along with the countdown, errors and
 * import progress. The constructor builds three stacked pages once, for loading, error and
 * session, and _render() copies the controller's state into them at the start and after each
 * `changed`. User actions go the other way, as calls to the controller, whose next signal brings
 * the result back. Leaving passes through the guard, which asks first while keys are being
 * imported.
 */
#include "features/devices/screens/device_link_new_device_screen.h"

#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/device_link_new_device_controller.h"
#include "features/devices/controllers/devices_controller.h"
#include "features/tasks/widgets/task_loading_spinner.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/surfaces/unsaved_form_guard.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/qr/qr_code_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The QR code is read dark on light: its card is white in both themes.
class WhiteCard : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::white));
    painter.drawRoundedRect(QRectF(rect()), 20, 20);
  }
};

// This and the two below return a function instead of a colour, so the colour comes from whichever
// style the text passes in and is not fixed when the label is built.
GlassText::ColorFn onSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}
GlassText::ColorFn muted() {
  return [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; };
}
GlassText::ColorFn red() {
  return [](const GlassStyle& s) { return s.scheme.error; };
}

}  // namespace

DeviceLinkNewDeviceScreen::DeviceLinkNewDeviceScreen(DeviceLinkNewDeviceController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("DeviceLinkNewDeviceScreen"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  GlassAppBar::Options bar;
  // The button asks through requestBack() and does not emit backRequested itself; otherwise it
  // would bypass the question about a running import.
  auto* back = new GlassBackButton([this] { requestBack(); });
  back->setAccessibleName(QStringLiteral("Назад"));
  bar.leading = back;
  bar.titleText = QStringLiteral("Подключить устройство");
  _restart = new HeaderIconAction(GlassIcon::refresh, QStringLiteral("Перезапустить"), [this] {
    if (_controller) _controller->restart();
  });
  bar.actions = {_restart};
  column->addWidget(new GlassAppBar(bar));

  auto* stackHost = new QWidget;
  // The first page added to a QStackedLayout becomes the current one, so without a controller,
  // when _render() returns at once, the loading page is what shows.
  _stack = new QStackedLayout(stackHost);
  column->addWidget(stackHost, 1);

  _loadingPage = new QWidget;
  {
    auto* centre = new QVBoxLayout(_loadingPage);
    centre->addStretch();
    centre->addWidget(new TaskLoadingSpinner, 0, Qt::AlignCenter);
    centre->addStretch();
  }
  _stack->addWidget(_loadingPage);

  _errorPage = new QWidget;
  // The layout starts empty and has no other user: _render() reaches it through
  // _errorPage->layout() and puts the error view in it when there is a message.
  new QVBoxLayout(_errorPage);
  _stack->addWidget(_errorPage);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The stack holds the scroll area, not the page inside it, so this is the pointer to pass to
  // setCurrentWidget().
  _sessionPage = scroll;
  auto* page = new QWidget;
  auto* body = new QVBoxLayout(page);
  body->setContentsMargins(20, 12, 20, 20);
  body->setSpacing(14);
  auto* instruction =
      new GlassText(QStringLiteral("Откройте Tamrix на основном устройстве и отсканируйте QR-код для подключения."), 15,
                    500, onSurface());
  instruction->setAlignment(Qt::AlignCenter);
  body->addWidget(instruction);
  auto* qrCard = new WhiteCard;
  auto* qrLayout = new QVBoxLayout(qrCard);
  qrLayout->setContentsMargins(16, 16, 16, 16);
  _qr = new QrCodeView(kQrSide);
  _qr->setAccessibleName(QStringLiteral("QR-код для подключения"));
  qrLayout->addWidget(_qr, 0, Qt::AlignCenter);
  body->addWidget(qrCard, 0, Qt::AlignHCenter);

  auto* info = new GlassCard;
  auto* infoBody = new QWidget;
  info->setChild(infoBody);
  auto* infoColumn = new QVBoxLayout(infoBody);
  infoColumn->setContentsMargins(0, 0, 0, 0);
  infoColumn->setSpacing(4);
  infoColumn->addWidget(new GlassText(QStringLiteral("Новое устройство"), 15, 700, onSurface()));
  // These labels stay empty here; _render() fills them once there is a session.
  _name = new GlassText(QString(), 13, 400, muted());
  _type = new GlassText(QString(), 13, 400, muted());
  _expires = new GlassText(QString(), 13, 400, muted());
  infoColumn->addWidget(_name);
  infoColumn->addWidget(_type);
  infoColumn->addWidget(_expires);
  body->addWidget(info);

  _remaining = new GlassText(QString(), 15, 600, onSurface());
  _remaining->setAlignment(Qt::AlignCenter);
  body->addWidget(_remaining);
  _error = new GlassText(QString(), 14, 500, red());
  _error->setAlignment(Qt::AlignCenter);
  body->addWidget(_error);
  // The label carries the number of accounts, so it too is left to _render().
  _otherAccounts = new GlassOutlineButton(QString(), [this] {
    if (_controller) _controller->chooseOtherAccount();
  });
  body->addWidget(_otherAccounts);
  _newQr = AppButton::primary(
      GlassIcon::appGrid,
      [this] {
        if (_controller) _controller->restart();
      },
      QStringLiteral("Сгенерировать новый QR"), true);
  body->addWidget(_newQr);
  _importRow = new QWidget;
  {
    auto* row = new QHBoxLayout(_importRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(new TaskLoadingSpinner);
    row->addWidget(new GlassText(QStringLiteral("Импорт ключей и подготовка аккаунта..."), 14, 500, onSurface()));
    row->addStretch();
  }
  body->addWidget(_importRow);
  _status = new GlassText(QString(), 14, 400, muted());
  _status->setAlignment(Qt::AlignCenter);
  body->addWidget(_status);
  body->addStretch();
  setTransparentScrollContent(scroll, page);
  _stack->addWidget(_sessionPage);

  auto* background = new LiquidGlassBackground;
  background->setChild(content);
  // The guard wraps the background, which wraps the content, so the whole screen lies inside it.
  // Its texts warn about an interrupted key import because `importing` is the only state that
  // _render() reports to it as unsaved.
  _guard = new UnsavedFormGuard(
      background, {QStringLiteral("Прервать импорт ключей?"),
                   QStringLiteral("Идёт расшифровка и установка E2E-ключей. Если уйти сейчас, аккаунт может остаться в "
                                  "неконсистентном состоянии — придётся начать pairing заново."),
                   QStringLiteral("Прервать"), QStringLiteral("Подождать")});
  // The guard's consent is what makes this screen ask to be closed; requestBack() only starts the
  // question.
  connect(_guard, &UnsavedFormGuard::leaveAllowed, this, &DeviceLinkNewDeviceScreen::backRequested);
  root->addWidget(_guard);

  if (_controller)
    connect(_controller, &DeviceLinkNewDeviceController::changed, this, &DeviceLinkNewDeviceScreen::_render);
  // The controller may already have a state to show, and the signal reports only what changes from
  // now on.
  _render();
}

void DeviceLinkNewDeviceScreen::requestBack() {
  QPointer<UnsavedFormGuard> guard = _guard;
  // The guard is a parameter, not a capture: parameters are copied into the coroutine's frame,
  // while captures would die with the temporary lambda at the end of this statement and dangle
  // once the question suspends. As a QPointer it also becomes null if the screen is destroyed
  // first.
  [](QPointer<UnsavedFormGuard> guard) -> QCoro::Task<void> {
    if (!guard) co_return;
    auto asking = guard->requestLeave();
    (void)co_await std::move(asking);
  }(guard);
}

QString DeviceLinkNewDeviceScreen::shownBody() const {
  if (_stack->currentWidget() == _loadingPage) return QStringLiteral("loading");
  if (_stack->currentWidget() == _errorPage) return QStringLiteral("error");
  return QStringLiteral("session");
}

QString DeviceLinkNewDeviceScreen::remainingLine() const {
  // isVisibleTo(this) ignores whether the screen itself is on display but does count the page
  // around the label, so the result is empty while the loading or error page is in front.
  return _remaining->isVisibleTo(this) ? _remaining->text() : QString();
}
QString DeviceLinkNewDeviceScreen::statusLine() const {
  return _status->isVisibleTo(this) ? _status->text() : QString();
}
// Looks at the button's own flag only, so unlike the two lines above it does not depend on which
// page is in front.
bool DeviceLinkNewDeviceScreen::otherAccountsShown() const { return !_otherAccounts->isHidden(); }
QString DeviceLinkNewDeviceScreen::otherAccountsLabel() const { return _otherAccounts->text(); }

// The order of the cases matters: loading hides everything else, then comes an absent session, and
// only then the session page. The early returns leave the other pages with old contents, which is
// harmless because a page is refilled in the same call that brings it to the front.
void DeviceLinkNewDeviceScreen::_render() {
  if (!_controller) return;
  const DeviceLinkNewDeviceController::State& state = _controller->state();
  // Done before the early returns, so the guard and the restart button match the state whichever
  // page is chosen.
  _guard->setHasUnsavedChanges(state.importing);
  _restart->setEnabled(!state.loading && !state.importing);
  if (state.loading) {
    _stack->setCurrentWidget(_loadingPage);
    return;
  }
  if (!state.session) {
    const QString message = state.error.value_or(QStringLiteral("Ошибка"));
    // The view is rebuilt only when the message differs, so repeated renders of one error keep the
    // same widget and its button.
    if (!_errorView || _errorText != message) {
      // Deleted later, not at once: this render may have been set off by a click on the old view's
      // own button, which would still be on the call stack.
      if (_errorView) _errorView->deleteLater();
      // The button's callback holds the controller weakly, so a click after the controller has
      // gone does nothing.
      QPointer<DeviceLinkNewDeviceController> controller = _controller;
      _errorView =
          new ErrorState(GlassIcon::errorOutline, QString(), message, QStringLiteral("Повторить"), [controller] {
            if (controller) controller->restart();
          });
      _errorText = message;
      _errorPage->layout()->addWidget(_errorView);
    }
    _stack->setCurrentWidget(_errorPage);
    return;
  }
  _stack->setCurrentWidget(_sessionPage);
  const DeviceLinkSession& session = *state.session;
  const QString qr = session.qrString();
  // Renders that only move the countdown bring the same text, and the code is then left alone.
  if (_qr->text() != qr) _qr->setText(qr);
  _name->setText(QStringLiteral("Имя: ") + session.deviceName);
  // The session is this machine's: its wire type names no system a person here has.
  _type->setText(QStringLiteral("Тип: ") + DevicesController::thisMachineLabel());
  _expires->setText(QStringLiteral("Истекает: ") + DeviceLinkNewDeviceController::expiryText(session.expiresAt));
  // This flag also protects *state.remaining below, which may be read only when a value is
  // present.
  const bool showRemaining = state.remaining && !state.importing;
  _remaining->setVisible(showRemaining);
  if (showRemaining) {
    if (state.expired) {
      _remaining->setText(QStringLiteral("Срок действия истёк"));
      _remaining->setColor(red());
    } else {
      _remaining->setText(QStringLiteral("Осталось: ") +
                          DeviceLinkNewDeviceController::remainingText(*state.remaining));
      // The normal colour has to be set again, because the label may still be red from an earlier
      // session that expired.
      _remaining->setColor(onSurface());
    }
  }
  // An error that comes with a session appears under the code, which stays on screen; only an
  // error without a session takes the whole page.
  _error->setVisible(bool(state.error));
  _error->setText(state.error.value_or(QString()));
  // With two other accounts the label ends in "(2)"; with none, or during an import, the button is
  // hidden.
  _otherAccounts->setVisible(state.otherAccounts > 0 && !state.importing);
  _otherAccounts->setText(QStringLiteral("Перейти к другим аккаунтам (%1)").arg(state.otherAccounts));
  _otherAccounts->setAccessibleName(_otherAccounts->text());
  // Offered once the code has expired, but not during an import, when a restart is also blocked in
  // the app bar.
  _newQr->setVisible(state.expired && !state.importing);
  _newQr->setEnabled(!state.loading);
  _importRow->setVisible(state.importing);
  // Exactly one of the import row and the waiting line is visible; the text below is set even
  // while it is hidden.
  _status->setVisible(!state.importing);
  _status->setText(state.expired ? QStringLiteral("Ожидание остановлено (QR истёк)")
                                 : QStringLiteral("Ожидание подтверждения..."));
}

}  // namespace tamrix
