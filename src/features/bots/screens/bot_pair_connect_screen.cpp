/*
 * Joins a pairing controller to the user interface. The page fills the controller's ports with
 * dialogs, notifications and the shared services, so the controller asks for a scan, a choice or a
 * confirmation without knowing any widget. Control starts at the scan button and comes back
 * through those ports and through the changed signal, which sets the button and the leave guard.
 * The back arrow asks the guard first, while the controller's own leave port calls the stored back
 * callback directly.
 */
#include "features/bots/screens/bot_pair_connect_screen.h"

#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"
#include "features/bots/controllers/bot_pair_connect_controller.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_dialogs.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/unsaved_form_guard.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tamrix {

BotPairConnectScreen::BotPairConnectScreen(BotServices services, std::optional<QString> botId, QString username,
                                           std::function<void()> back, QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _back(std::move(back)) {
  // The ports may be called when the page is already gone; the guarded pointer is then null, and
  // windowOf() gives the dialogs no window instead of a dangling one.
  QPointer<BotPairConnectScreen> self(this);
  // A copy for the callbacks, so scanning and picking a chat do not have to reach the services
  // through a page that may no longer exist.
  BotServices shared = _services;
  BotPairConnectController::Ports ports;
  // A bare pointer: the services keep the ownership and must live as long as the controller makes
  // calls.
  ports.api = _services->api.get();
  ports.scan = [self, shared] { return shared->scanQr(BotPageKit::windowOf(self)); };
  ports.pickBot = [self](QList<Json> rows) { return BotDialogs::pickBot(BotPageKit::windowOf(self), rows); };
  ports.pickChat = [self, shared] { return shared->pickChat(BotPageKit::windowOf(self), false); };
  ports.confirm = [self](QString name, QString origin, QString site) {
    BotDialogs::TypedConfirm options;
    options.icon = GlassIcon::link;
    options.iconColor = FixedHues::blue();
    // The origin is the headline with the site below it. With an empty origin the site moves up
    // and the subtitle stays empty, so the same name is not shown twice.
    options.infoTitle = origin.isEmpty() ? site : origin;
    options.infoSubtitle = origin.isEmpty() ? QString() : site;
    options.infoColor = FixedHues::blue();
    options.warning = QStringLiteral("Бот @") + name +
                      QStringLiteral(" будет добавлен в выбранный чат, и этот сервис получит ключ доступа для отправки "
                                     "сообщений от его имени.\n\nПодключайте только доверенные сервисы.");
    options.warningColor = FixedHues::orange();
    return BotDialogs::typedConfirm(BotPageKit::windowOf(self), options);
  };
  ports.showSuccess = [self](QString name, QString site) {
    BotDialogs::Success options;
    options.title = QStringLiteral("Подключено");
    options.infoIcon = GlassIcon::robot;
    options.infoTitle = QStringLiteral("Бот @") + name + QStringLiteral(" подключён к сервису «") + site +
                        QStringLiteral("».");
    options.infoSubtitle =
        QStringLiteral("На сайте форма заполнилась автоматически — теперь сервис может слать сообщения от имени бота.");
    return BotDialogs::success(BotPageKit::windowOf(self), options);
  };
  ports.showError = [self](QString message) { return BotDialogs::error(BotPageKit::windowOf(self), message); };
  ports.showLoading = [](QString text) { AppNotificationService::loading(text); };
  ports.dismissLoading = [] { AppNotificationService::dismiss(); };
  // Does not ask the guard, so a leave decided by the controller brings up no question about
  // breaking off.
  ports.leave = [self] {
    if (self && self->_back) self->_back();
  };
  // Built before the widgets, as the scan button and the changed handler below use it. The ports
  // are moved in, so later changes to the local variable would have no effect.
  _controller = new BotPairConnectController(std::move(ports), std::move(botId), std::move(username), this);

  // The arrow calls requestBack() and not _back, which puts the guard between the tap and the
  // actual leaving.
  auto* frame = new SettingsPageFrame(
      {false, QStringLiteral("Подключить бота к сервису"), QString(), [self] {
         if (self) self->requestBack();
       }},
      nullptr);
  _guard = new UnsavedFormGuard(
      frame,
      {QStringLiteral("Прервать подключение?"),
       QStringLiteral("Идёт подключение бота к сервису. Если уйти, credentials могут не дойти до сайта — придётся "
                      "повторить сканирование."),
       QStringLiteral("Прервать"), QStringLiteral("Подождать")},
      this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The guard goes into the layout, not the frame, which was handed to it above.
  layout->addWidget(_guard);
  // The way out after the arrow: the guard has let the user go, and only now is the back callback
  // run.
  connect(_guard, &UnsavedFormGuard::leaveAllowed, this, [self] {
    if (self && self->_back) self->_back();
  });

  QWidget* content = frame->content();
  const GlassStyle& s = glassStyleOf(this);
  QVBoxLayout* column = frame->column();
  column->setSpacing(16);
  column->addWidget(BotPageKit::icon(GlassIcon::qrScanner, 72, s.scheme.primary, content), 0, Qt::AlignHCenter);
  QLabel* heading = BotPageKit::text(QStringLiteral("One-scan подключение"), 20, content, true);
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);
  QLabel* explain = BotPageKit::text(
      QStringLiteral("На сайте сервиса откройте «Подключить Tamrix» — там QR. Отсканируйте его, выберите бота и чат — "
                     "credentials сами появятся в форме сайта."),
      14, content, false, true);
  explain->setAlignment(Qt::AlignHCenter);
  column->addWidget(explain);
  BotPairConnectController* controller = _controller;
  _scan = BotPageKit::button(GlassIcon::qrScanner, QStringLiteral("Сканировать QR сервиса"),
                             [controller] { controller->scanQr(); }, content, true);
  _scan->setObjectName(QStringLiteral("botPairScan"));
  column->addWidget(_scan);
  column->addStretch();
  column->addWidget(BotPageKit::mono(
      QStringLiteral("Документация: ") + _services->integrationSite + QStringLiteral("/bots/pair-connect.html"), 11,
      content));
  // One flag drives both: while the controller is busy the scan button is off, so it cannot start
  // a second scan, and the guard treats the page as having something to lose. Once idle, both are
  // released.
  connect(_controller, &BotPairConnectController::changed, this, [self] {
    if (!self) return;
    const bool busy = self->_controller->isBusy();
    self->_scan->setEnabled(!busy);
    self->_guard->setHasUnsavedChanges(busy);
  });
  // Comes last so that a change reported during loading finds the signal connected and the button
  // and guard in place.
  _controller->loadBots();
}

// The controller is a child and is deleted only later, by the base class destructor; closing it
// here happens while the page's own members, the services among them, still exist.
BotPairConnectScreen::~BotPairConnectScreen() { _controller->close(); }

void BotPairConnectScreen::requestBack() { _guard->requestLeave(); }

}  // namespace tamrix
