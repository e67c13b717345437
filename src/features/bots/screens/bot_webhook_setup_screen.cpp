/*
 * Builds the page that connects a bot to an outside service by scanning its QR code. The page is
 * static: it is laid out once in the constructor, and afterwards only the scan button changes,
 * following the controller's busy state. A tap calls the controller's scanQr(), and the controller
 * reaches the scanner, the confirmation, the result dialogs and the way back through the ports set
 * here. Nothing is loaded on opening.
 */
#include "features/bots/screens/bot_webhook_setup_screen.h"

#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"
#include "features/bots/controllers/bot_webhook_setup_controller.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_dialogs.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/states/glass_info_box.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tamrix {

// _back is stored as a member and not moved on, because both the frame's back button and the leave
// port use it.
BotWebhookSetupScreen::BotWebhookSetupScreen(BotServices services, QString botId, QString username,
                                             std::function<void()> back, QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _back(std::move(back)) {
  // Done before the name is copied below, so the dialogs and the title show the same "@bot" when
  // no name was given.
  if (username.isEmpty()) username = QStringLiteral("bot");
  // The ports may be called long after this constructor returns, so they capture values: a
  // QPointer that turns null with the screen, a share of the services and a copy of the name.
  QPointer<BotWebhookSetupScreen> self(this);
  BotServices shared = _services;
  const QString name = username;
  BotWebhookSetupController::Ports ports;
  ports.api = _services->api.get();
  // Passed on as it is, so it may be null, which is the field's default in the services.
  ports.clock = _services->clock;
  ports.scan = [self, shared] { return shared->scanQr(BotPageKit::windowOf(self)); };
  // Asks the user to confirm by typing. The host is the main line and the site the secondary one,
  // so the user sees where the bot's messages will go before agreeing. The dialog's result goes
  // straight back to the controller.
  ports.confirm = [self, name](QString host, QString site) {
    const QColor red = FixedHues::red();
    BotDialogs::TypedConfirm options;
    options.icon = GlassIcon::warning;
    options.iconColor = red;
    options.infoTitle = host;
    options.infoSubtitle = site;
    options.infoColor = red;
    options.warning = QStringLiteral("Бот @") + name +
                      QStringLiteral(" будет ОТПРАВЛЯТЬ копии сообщений из чатов, где он добавлен, на сервер этого "
                                     "домена.\n\nПодключайте webhook ТОЛЬКО доверенным сервисам.");
    options.warningColor = red;
    options.confirmGradient = {FixedHues::redAccent(), FixedHues::deepOrange()};
    return BotDialogs::typedConfirm(BotPageKit::windowOf(self), options);
  };
  ports.showSuccess = [self, name](QString host, QString site) {
    BotDialogs::Success options;
    options.title = QStringLiteral("Webhook подключён");
    options.infoIcon = GlassIcon::globe;
    options.infoTitle = host;
    options.infoSubtitle = site;
    options.infoColor = FixedHues::green();
    options.notes = {QStringLiteral("Бот @") + name +
                         QStringLiteral(" теперь будет отправлять обновления чатов на этот сервер. Сайт получил "
                                        "secret_token — протестируйте интеграцию."),
                     QStringLiteral("Журнал доставок доступен в меню бота → «Журнал webhook».")};
    return BotDialogs::success(BotPageKit::windowOf(self), options);
  };
  ports.showError = [self](QString message) { return BotDialogs::error(BotPageKit::windowOf(self), message); };
  // The loading notice goes through the application's notification service and not a dialog, so
  // these two ports need no window.
  ports.showLoading = [](QString text) { AppNotificationService::loading(text); };
  ports.dismissLoading = [] { AppNotificationService::dismiss(); };
  ports.leave = [self] {
    // Two checks: the screen may already be gone, and _back may be empty, in which case calling it
    // would throw.
    if (self && self->_back) self->_back();
  };
  // Takes ports and botId by move, so neither may be used below this line.
  _controller = new BotWebhookSetupController(std::move(ports), std::move(botId), username, this);

  auto* frame = new SettingsPageFrame({false, QStringLiteral("Webhook @") + username, QString(), _back}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame);
  QWidget* content = frame->content();
  // The colours are read from the theme once, while the page is being built.
  const GlassStyle& s = glassStyleOf(this);
  QVBoxLayout* column = frame->column();
  column->setSpacing(16);
  column->addWidget(BotPageKit::icon(GlassIcon::qrScanner, 72, s.scheme.primary, content), 0, Qt::AlignHCenter);
  QLabel* heading = BotPageKit::text(QStringLiteral("Подключение к внешнему сервису"), 20, content, true);
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);
  QLabel* explain = BotPageKit::text(
      QStringLiteral("Откройте на сайте страницу «Подключить Tamrix» — она покажет QR. Отсканируйте его — бот "
                     "настроится одним подтверждением."),
      14, content, false, true);
  explain->setAlignment(Qt::AlignHCenter);
  column->addWidget(explain);
  BotWebhookSetupController* controller = _controller;
  // Created after the controller, because the handler captures it, and before the connection at
  // the end, which uses _scan.
  _scan = BotPageKit::button(GlassIcon::qrScanner, QStringLiteral("Сканировать QR"),
                             [controller] { controller->scanQr(); }, content, true);
  _scan->setObjectName(QStringLiteral("botWebhookScan"));
  column->addWidget(_scan);
  // The limits named in this text, such as the 5 seconds and the confirmation word, are written by
  // hand, so a change to one of them has to be repeated here.
  column->addWidget(new GlassInfoBox(
      GlassIcon::shield, QStringLiteral("Безопасность"),
      QStringLiteral("• secret генерится Tamrix'ом и доходит до сайта через первый HTTPS-ping — никакого секрета в "
                     "QR.\n• Только HTTPS-URL (LAN и localhost блокируются).\n• Перед подтверждением — typed-confirm "
                     "(«Да»).\n• Если первый ping не вернул 2xx за 5 сек — webhook НЕ сохранится.\n• Подключение "
                     "можно отозвать в любой момент в Bot Manager."),
      s.scheme.primary, content));
  column->addStretch();
  // The base and the path are joined as they stand, so integrationSite must come without a
  // trailing slash.
  column->addWidget(BotPageKit::mono(QStringLiteral("Документация для разработчика сайта: ") +
                                         _services->integrationSite + QStringLiteral("/bots/webhook-qr.html"),
                                     11, content));
  // Disables the button while the controller is busy, so a second scan can't be started from it,
  // and enables it again on the change that ends the work.
  connect(_controller, &BotWebhookSetupController::changed, this, [self] {
    if (self) self->_scan->setEnabled(!self->_controller->isBusy());
  });
}

// Closes the controller while the screen's members, including _services and _back, still exist.
BotWebhookSetupScreen::~BotWebhookSetupScreen() { _controller->close(); }

}  // namespace tamrix
