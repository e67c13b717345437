/*
 * Builds the page that lists the owner's bots and hands the user's actions to a controller, which
 * does the loading and changing. The constructor wires dialogs, toasts and services into the
 * controller's ports, lays out the frame and then starts the first load. Each `changed` signal
 * runs `_rebuild`, which throws away the body widget and builds a new one for the controller's
 * current state. Cards call back into the controller or open a menu, and the menu leads on to
 * other pages through the services. Callbacks that may run late hold a `QPointer` to the screen or
 * their own copy of the services, so they don't depend on the page still being open.
 */
#include "features/bots/screens/my_bots_screen.h"

#include "design/glass_theme_host.h"
#include "features/bots/controllers/my_bots_controller.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_dialogs.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/surfaces/glass_context_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tamrix {

// A static coroutine with by-value parameters: its frame keeps its own copies, so it can finish
// after the screen that started it is gone. `context` is a `QPointer` and turns null when that
// widget is destroyed, which is tested after the request has been awaited.
QCoro::Task<void> MyBotsScreen::openBotIntegrationQr(BotServices services, QString botId, QString username,
                                                     int64_t chatId, QPointer<QWidget> context) {
  if (!services) co_return;
  // `request` reports progress only through these three callbacks, so all of its toasts go through
  // AppNotificationService and none needs the screen.
  BotIntegrationQr::Ports toasts;
  toasts.showLoading = [](QString text) { AppNotificationService::loading(text); };
  toasts.dismissLoading = [] { AppNotificationService::dismiss(); };
  toasts.showError = [](QString text) { AppNotificationService::error(text); };
  const std::optional<BotIntegrationQrValues> values =
      co_await BotIntegrationQr::request(services->api.get(), botId, username, chatId, toasts);
  // A page closed while the token was on its way opens nothing.
  if (!values || !context || !services->openIntegrationQr) co_return;
  co_await services->openIntegrationQr(*values);
}

// Order matters here: the ports must be filled before they are moved into the controller, and the
// frame and both buttons must exist before the first load can trigger a rebuild.
MyBotsScreen::MyBotsScreen(BotServices services, std::function<void()> back, QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  // The port lambdas may be called while a dialog or request is pending, so they hold a guarded
  // pointer that becomes null with the screen instead of a bare `this`.
  QPointer<MyBotsScreen> self(this);
  MyBotsController::Ports ports;
  ports.api = _services->api.get();
  ports.askCreate = [self] { return BotDialogs::askCreate(BotPageKit::windowOf(self)); };
  ports.showToken = [self](QString token) { return BotDialogs::showToken(BotPageKit::windowOf(self), token); };
  ports.confirmRegenerate = [self] { return BotDialogs::confirmRegenerate(BotPageKit::windowOf(self)); };
  ports.confirmDelete = [self](QString name) { return BotDialogs::confirmDelete(BotPageKit::windowOf(self), name); };
  // A separate copy for the lambdas, which would otherwise have to reach `_services` through a
  // screen that may already be destroyed.
  BotServices shared = _services;
  ports.pickChat = [self, shared] { return shared->pickChat(BotPageKit::windowOf(self), true); };
  ports.showSubscribed = [self, shared](BotSubscription subscription) {
    // Starts the QR coroutine and drops its task, so the button doesn't wait for it. If the screen
    // has gone by then, the context is null and no QR page opens.
    std::function<void()> qr = [shared, self, subscription] {
      openBotIntegrationQr(shared, subscription.botId, subscription.username, subscription.chatId,
                           self ? self.data() : nullptr);
    };
    return BotDialogs::showSubscribed(BotPageKit::windowOf(self), subscription, qr);
  };
  ports.showError = [self](QString text) {
    if (self) AppNotificationService::error(text);
  };
  // The screen is the QObject parent and deletes the controller. `_controller` has no value before
  // this line, so lambdas that copy the pointer have to be created below it.
  _controller = new MyBotsController(std::move(ports), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  std::vector<QWidget*> actions;
  SettingsPageFrame::Options frame{false, QStringLiteral("Мои боты"), QString(), std::move(back)};
  // No bot is chosen from the header, so the pairing page gets `nullopt` and an empty name; the
  // same entry in a card's menu passes that bot's id and username.
  actions.push_back(BotPageKit::action(GlassIcon::qrScanner, QStringLiteral("Подключить к сервису (QR)"),
                                             [shared] {
                                               if (shared->openPairConnect) shared->openPairConnect(std::nullopt, {});
                                             }));
  MyBotsController* controller = _controller;
  // Kept in a member as well as in `actions`, because `_rebuild` disables it while a load is
  // running.
  _refresh = BotPageKit::action(GlassIcon::refresh, QStringLiteral("Обновить"), [controller] { controller->load(); });
  actions.push_back(_refresh);
  _frame = new SettingsPageFrame(frame, this, actions);
  layout->addWidget(_frame);
  // This button is a child of the screen but not in the layout, so it floats over the frame.
  // `resizeEvent` gives it its place.
  _create = new AppButton(QStringLiteral("Новый бот"), [controller] { controller->create(); }, AppButtonType::primary,
                          AppButtonSize::large, this);
  _create->setIcon(GlassIcon::add);
  _create->setObjectName(QStringLiteral("botCreateButton"));
  _create->setAccessibleName(QStringLiteral("Новый бот"));
  BotPageKit::keyboard(_create);
  _create->raise();
  // Connected before the load below, so that a change signalled as soon as loading starts already
  // reaches `_rebuild`.
  connect(_controller, &MyBotsController::changed, this, &MyBotsScreen::_rebuild);
  _controller->load();
}

// The controller is a child object and is deleted only later, in the QObject base destructor, so
// it is closed here while the screen's members still exist.
MyBotsScreen::~MyBotsScreen() { _controller->close(); }

void MyBotsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize hint = _create->sizeHint();
  // Pins the button 20 pixels from the right and bottom edges. In a 400 by 700 page with a 120 by
  // 48 hint it lands at x = 400 - 120 - 20 = 260 and y = 700 - 48 - 20 = 632.
  _create->setGeometry(width() - hint.width() - 20, height() - hint.height() - 20, hint.width(), hint.height());
  _create->raise();
}

// Replaces the whole body instead of updating it, so nothing may keep a pointer to a card or label
// across a `changed` signal. The frame, the header actions and the create button stay.
void MyBotsScreen::_rebuild() {
  if (_body) {
    // Hidden at once because `deleteLater` keeps the widget alive until the event loop runs again,
    // and until then it would share the column with its successor.
    _body->hide();
    // Deferred because the rebuild can be set off by a button inside this very body, such as
    // retry, whose click handler is then still on the stack.
    _body->deleteLater();
    _body = nullptr;
  }
  _refresh->setEnabled(!_controller->isLoading());
  QVBoxLayout* column = _frame->column();
  MyBotsController* controller = _controller;
  const auto retry = [controller] { controller->load(); };
  // Each case must set `_body`, since the line after the switch adds it to the column without a
  // check.
  switch (_controller->body()) {
    case MyBotsController::Body::loading:
      _body = BotPageKit::spinner(_frame->content());
      break;
    case MyBotsController::Body::permissionError:
      // The ErrorState widgets are created without a parent; adding them to the column below gives
      // them one. This state gets no retry callback, unlike the two error states that follow.
      _body = ErrorState::permission();
      break;
    case MyBotsController::Body::networkError:
      _body = ErrorState::network(retry, _controller->error().value_or(QString()));
      break;
    case MyBotsController::Body::genericError:
      _body = ErrorState::generic(_controller->error().value_or(QString()), retry);
      break;
    case MyBotsController::Body::empty: {
      _body = new QWidget(_frame->content());
      auto* empty = new QVBoxLayout(_body);
      empty->addStretch();
      empty->addWidget(BotPageKit::icon(GlassIcon::robot, 72, glassStyleOf(this).scheme.onSurfaceVariant, _body), 0,
                       Qt::AlignHCenter);
      QLabel* title = BotPageKit::text(QStringLiteral("У вас пока нет ботов"), 18, _body, true);
      title->setAlignment(Qt::AlignHCenter);
      empty->addWidget(title);
      QLabel* hint =
          BotPageKit::text(QStringLiteral("Создайте бота и используйте его\nчерез Bot API"), 14, _body, false, true);
      hint->setAlignment(Qt::AlignHCenter);
      empty->addWidget(hint);
      empty->addStretch();
      break;
    }
    case MyBotsController::Body::list: {
      _body = new QWidget(_frame->content());
      auto* rows = new QVBoxLayout(_body);
      // The 88 pixels at the bottom leave room under the last card for the floating create button,
      // which sits 20 pixels above the page's edge.
      rows->setContentsMargins(12, 0, 12, 88);
      rows->setSpacing(8);
      const QList<Json>& bots = _controller->rows();
      for (int i = 0; i < bots.size(); ++i) rows->addWidget(_card(bots[i], i, _body));
      // Takes up the spare height, so a short list stays at the top instead of spreading its cards
      // out.
      rows->addStretch();
      break;
    }
  }
  column->addWidget(_body, 1);
}

// The index serves only the menu button, which looks the row up again when clicked; everything
// else on the card is built from `row` as it is now.
QWidget* MyBotsScreen::_card(const Json& row, int index, QWidget* parent) {
  const GlassStyle& s = glassStyleOf(this);
  QVBoxLayout* column = nullptr;
  GlassCard* card = BotPageKit::card(parent, &column);
  card->setObjectName(QStringLiteral("botCard"));
  auto* head = new QHBoxLayout;
  auto* avatar = BotPageKit::icon(GlassIcon::robot, 40, s.scheme.primary, card);
  head->addWidget(avatar);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(BotPageKit::text(MyBotsController::title(row), 16, card, true));
  names->addWidget(BotPageKit::text(MyBotsController::usernameLine(row), 13, card, false, true));
  head->addLayout(names, 1);
  QPointer<MyBotsScreen> self(this);
  HeaderIconAction* more = nullptr;
  more = BotPageKit::action(GlassIcon::moreVert, QStringLiteral("Меню бота"), [self, index, card] {
    if (self) self->openMenu(index, card);
  });
  more->setParent(card);
  more->setAccessibleName(QStringLiteral("Меню бота ") + MyBotsController::usernameLine(row));
  head->addWidget(more, 0, Qt::AlignTop);
  column->addLayout(head);
  // A bot without a description gets no label at all, so no blank line is left between the head
  // and the facts.
  if (const QString about = MyBotsController::description(row); !about.isEmpty())
    column->addWidget(BotPageKit::text(about, 13, card));
  auto* facts = new QHBoxLayout;
  facts->addWidget(BotPageKit::mono(MyBotsController::tokenLine(row), 12, card, false), 1);
  facts->addWidget(BotPageKit::text(MyBotsController::countLine(row), 12, card, false, true));
  column->addLayout(facts);
  MyBotsController* controller = _controller;
  // Captures its own copy of the row, so the click acts on the bot this card was drawn for and
  // doesn't depend on the list's later order.
  auto* add = AppButton::secondary([controller, row] { controller->addToChat(row); }, QStringLiteral("Добавить в чат"),
                                   GlassIcon::personAdd);
  add->setFullWidth(true);
  add->setAccessibleName(QStringLiteral("Добавить в чат ") + MyBotsController::usernameLine(row));
  BotPageKit::keyboard(add);
  column->addWidget(add);
  return card;
}

// `index` counts in the controller's current rows. An index out of range, for example 3 when three
// rows are left, opens nothing.
void MyBotsScreen::openMenu(int index, QWidget* anchor) {
  if (index < 0 || index >= _controller->rows().size()) return;
  // Copied because the menu entries run later, when a reload may have replaced the list.
  const Json row = _controller->rows()[index];
  const QString id = MyBotsController::idOf(row);
  const QString username = MyBotsController::usernameFor(row);
  BotServices s = _services;
  MyBotsController* controller = _controller;
  // The entries capture only copies and the controller pointer. The four page openers are optional
  // services, and an unset one makes its entry do nothing.
  std::vector<GlassMenuItem> items{
      {GlassIcon::history, QStringLiteral("История сообщений"),
       [s, id, username] {
         if (s->openSentMessages) s->openSentMessages(id, username);
       }},
      {GlassIcon::qrScanner, QStringLiteral("Подключить к сервису (QR)"),
       [s, id, username] {
         if (s->openPairConnect) s->openPairConnect(id, username);
       }},
      {GlassIcon::link, QStringLiteral("Подключить webhook (QR)"),
       [s, id, username] {
         if (s->openWebhookSetup) s->openWebhookSetup(id, username);
       }},
      {GlassIcon::checklist, QStringLiteral("Журнал webhook"),
       [s, id, username] {
         if (s->openWebhookLog) s->openWebhookLog(id, username);
       }},
      {GlassIcon::refresh, QStringLiteral("Пересоздать токен"), [controller, row] { controller->regenerateToken(row); }},
      {GlassIcon::deleteBin, QStringLiteral("Удалить"), [controller, row] { controller->deleteBot(row); }, true},
  };
  QWidget* top = window();
  // The menu is anchored to a 48 by 48 square in the card's top right corner, in window
  // coordinates: on a card 360 wide it spans x = 312 to 360. `mapTo` requires the anchor to be a
  // descendant of this window.
  const QRect box(anchor->mapTo(top, QPoint(anchor->width() - 48, 0)), QSize(48, 48));
  GlassContextMenu::show(QRectF(box), anchor, std::move(items), {});
}

}  // namespace tamrix
