/*
 * Shows the account's installed mini apps and redraws the whole page body each time the controller
 * reports a change. The constructor gives the controller its ports (the api, the confirmation
 * dialog and the notifications), builds the frame and then starts the first load. From there
 * control runs in a circle: a button calls the controller, the controller emits changed, and
 * _rebuild reads its state and replaces _body.
 */
#include "features/mini_apps/screens/mini_apps_manage_screen.h"

#include "features/mini_apps/controllers/mini_apps_manage_controller.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Both parameters are taken by value because the coroutine suspends while the dialog is open.
QCoro::Task<bool> confirmUninstall(QPointer<QWidget> window, MiniApp app) {
  if (!window) co_return false;
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить MiniApp?");
  options.message = QStringLiteral("«") + app.name + QStringLiteral("» будет удалён с аккаунта.");
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Удалить");
  // An answer without a value counts as a refusal, so nothing is deleted unless the person
  // confirmed.
  const std::optional<bool> answer = co_await ConfirmDialog::show(window, options);
  co_return answer.value_or(false);
}

}  // namespace

MiniAppsManageScreen::MiniAppsManageScreen(std::shared_ptr<MiniAppsApi> api, Options options, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _options(std::move(options)) {
  MiniAppsManageController::Ports ports;
  // A raw pointer: the shared _api member is what keeps the api alive for the controller.
  ports.api = _api.get();
  // The confirmation may be asked for late, so the screen is held weakly; once it is gone the
  // window is null and the answer is no.
  QPointer<QWidget> self(this);
  ports.confirmUninstall = [self](MiniApp app) { return confirmUninstall(self ? self->window() : nullptr, app); };
  ports.showSuccess = [](QString text) { AppNotificationService::success(text); };
  ports.showError = [](QString text) { AppNotificationService::error(text); };
  _controller = new MiniAppsManageController(std::move(ports), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame = new SettingsPageFrame({false, QStringLiteral("MiniApps"), QString(), _options.onBack}, this);
  layout->addWidget(_frame);
  // Connected before the first reload so that no change is missed, and after _frame exists, since
  // _rebuild draws into it.
  connect(_controller, &MiniAppsManageController::changed, this, &MiniAppsManageScreen::_rebuild);
  _controller->reload();
}

// The controller is a child, deleted by the base destructor only after _api has been released, so
// it is closed here while both still exist.
MiniAppsManageScreen::~MiniAppsManageScreen() { _controller->close(); }

void MiniAppsManageScreen::_rebuild() {
  if (_body) {
    _body->hide();
    // The change may come from a click on a button inside this very body, so it is hidden now and
    // deleted later from the event loop.
    _body->deleteLater();
    _body = nullptr;
  }
  QVBoxLayout* column = _frame->column();
  MiniAppsManageController* controller = _controller;
  switch (controller->body()) {
    case MiniAppsManageController::Body::loading:
      _body = _frame->addLoadingIndicator(QStringLiteral("miniAppsLoading"));
      return;
    case MiniAppsManageController::Body::failed:
      _body = ErrorState::generic(controller->error(), [controller] { controller->reload(); });
      column->addWidget(_body, 1);
      return;
    case MiniAppsManageController::Body::empty:
      _body = EmptyState::miniApps();
      column->addWidget(_body, 1);
      return;
    case MiniAppsManageController::Body::list:
      break;
  }
  _body = new QWidget(_frame->content());
  auto* rows = new QVBoxLayout(_body);
  rows->setContentsMargins(16, 0, 16, 16);
  rows->setSpacing(8);
  for (const MiniApp& app : controller->installed()) {
    QVBoxLayout* text = nullptr;
    GlassCard* card = SettingsPageFrame::card(_body, &text);
    card->setObjectName(QStringLiteral("miniAppRow"));
    auto* line = new QHBoxLayout;
    text->addLayout(line);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    labels->addWidget(SettingsPageFrame::text(app.name, 15, card, true));
    QLabel* scopes = SettingsPageFrame::text(MiniAppsManageController::scopesLine(app), 12, card, false, true);
    scopes->setWordWrap(true);
    // Room for two lines of scopes: with a line spacing of 15 the label is at most 32 high, and
    // longer text is cut.
    scopes->setMaximumHeight(scopes->fontMetrics().lineSpacing() * 2 + 2);
    labels->addWidget(scopes);
    line->addLayout(labels, 1);
    // The app is captured by copy, as the loop's reference does not outlast this call while the
    // button does.
    auto* remove = new AppButton(QString(), [controller, app] { controller->uninstall(app); },
                                 AppButtonType::tertiary, AppButtonSize::small, card);
    remove->setIcon(GlassIcon::deleteBin);
    remove->setToolTip(QStringLiteral("Удалить"));
    // The button has only an icon, so the app's name tells the rows apart for a screen reader.
    remove->setAccessibleName(QStringLiteral("Удалить ") + app.name);
    SettingsPageFrame::keyboard(remove);
    line->addWidget(remove, 0, Qt::AlignVCenter);
    rows->addWidget(card);
  }
  rows->addStretch();
  column->addWidget(_body, 1);
}

}  // namespace tamrix
