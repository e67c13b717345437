/*
 * Shows one bot's profile page and replaces its body each time the controller reports a change.
 * The constructor gives the controller its ports (chat picker, dialogs, notifications, clipboard),
 * builds the frame, connects to the changed signal and starts the load. From then on _rebuild
 * reads the controller's body state and puts a spinner, an error with retry, a not-found text or
 * the full profile into the frame's column. The share button sits in the frame's actions, outside
 * the replaced body, so a rebuild only switches it on or off.
 */
#include "features/bots/screens/bot_profile_screen.h"

#include "core/clock.h"
#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"
#include "features/bots/controllers/bot_profile_controller.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_dialogs.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/error_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Builds one line of the facts card: the icon, the title over an optional subtitle, and an
// optional value. An empty subtitle or value adds no label at all. subtitleColor counts only when
// there is a subtitle, and without a colour the kit's plain text label is used.
QWidget* factRow(GlassIcon icon, const QColor& iconColor, const QString& title, const QString& subtitle,
                 const QString& value, const std::optional<QColor>& subtitleColor, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->addWidget(BotPageKit::icon(icon, 20, iconColor, row));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(BotPageKit::text(title, 14, row));
  if (!subtitle.isEmpty())
    texts->addWidget(subtitleColor ? BotPageKit::colored(subtitle, 12, *subtitleColor, row)
                                   : BotPageKit::text(subtitle, 12, row, false, true));
  // The stretch of 1 gives the spare width to the texts, which pushes the value to the far edge.
  line->addLayout(texts, 1);
  if (!value.isEmpty()) line->addWidget(BotPageKit::text(value, 14, row, true));
  // The row is made of separate labels, so it gets one name that joins them, as in "Доступен в
  // группах Да".
  row->setAccessibleName(title + QLatin1Char(' ') + value + QLatin1Char(' ') + subtitle);
  return row;
}

}  // namespace

// The order of the steps matters. The controller comes first because the share handler captures
// it, the share button comes before the frame because the frame takes it in its action list, and
// load() comes last because _rebuild uses both _share and _frame.
BotProfileScreen::BotProfileScreen(BotServices services, QString username, std::function<void()> back,
                                   QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  // The ports capture a QPointer, which turns null once the screen is destroyed, and their own
  // copy of the shared services, so they don't depend on the screen's members.
  QPointer<BotProfileScreen> self(this);
  BotServices shared = _services;
  BotProfileController::Ports ports;
  // A raw pointer that passes no ownership: the API stays alive through _services and through the
  // copy held by pickChat.
  ports.api = _services->api.get();
  ports.pickChat = [self, shared] { return shared->pickChat(BotPageKit::windowOf(self), true); };
  ports.showSubscribed = [self](BotSubscription subscription) {
    return BotDialogs::showSubscribed(BotPageKit::windowOf(self), subscription, {});
  };
  ports.showError = [](QString text) { AppNotificationService::error(text); };
  ports.showSuccess = [](QString text) { AppNotificationService::success(text); };
  ports.copyText = [](QString text) { BotPageKit::copy(text); };
  ports.publicLinkBase = _services->publicLinkBase;
  // ports is moved away here, so each port has to be set above this line. username is passed as a
  // copy because the title below still needs it.
  _controller = new BotProfileController(std::move(ports), username, this);
  BotProfileController* controller = _controller;
  std::vector<QWidget*> actions;
  SettingsPageFrame::Options frame{false, QStringLiteral("@") + username, QString(), std::move(back)};
  _share = BotPageKit::action(GlassIcon::openInNew, QStringLiteral("Поделиться"), [controller] { controller->share(); });
  actions.push_back(_share);
  _frame = new SettingsPageFrame(frame, this, actions);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_frame);
  // Connected before load(), so a change reported during that call is not lost.
  connect(_controller, &BotProfileController::changed, this, &BotProfileScreen::_rebuild);
  _controller->load();
}

// Runs while _services is still held, since members are released only after the destructor body.
BotProfileScreen::~BotProfileScreen() { _controller->close(); }

void BotProfileScreen::_rebuild() {
  // The change may start from a button inside the old body, such as retry, whose handler can still
  // be running. deleteLater() therefore waits for the event loop, and hide() keeps the old body
  // from showing beside the new one until then.
  if (_body) {
    _body->hide();
    _body->deleteLater();
    _body = nullptr;
  }
  _share->setEnabled(_controller->canShare());
  BotProfileController* controller = _controller;
  switch (_controller->body()) {
    case BotProfileController::Body::loading:
      _body = BotPageKit::spinner(_frame->content());
      break;
    case BotProfileController::Body::error:
      // Created without a parent; adding it to the frame's column below gives it one.
      _body = ErrorState::generic(_controller->error(), [controller] { controller->load(); });
      break;
    case BotProfileController::Body::notFound: {
      _body = new QWidget(_frame->content());
      auto* holder = new QVBoxLayout(_body);
      holder->addStretch();
      QLabel* text = BotPageKit::text(QStringLiteral("Бот не найден"), 16, _body, false, true);
      text->setAlignment(Qt::AlignHCenter);
      holder->addWidget(text);
      holder->addStretch();
      break;
    }
    // The only state that may call _profile, which dereferences the record without checking it.
    case BotProfileController::Body::profile:
      _body = _profile(_frame->content());
      break;
  }
  _frame->column()->addWidget(_body, 1);
}

QWidget* BotProfileScreen::_profile(QWidget* parent) {
  const GlassStyle& s = glassStyleOf(this);
  // Precondition: the controller holds a record. The page is built from this local copy.
  const Json record = *_controller->record();
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(BotPageKit::icon(GlassIcon::robot, 88, s.scheme.primary, page), 0, Qt::AlignHCenter);
  QLabel* name = BotPageKit::text(BotProfileController::shownName(record), 22, page, true);
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);
  QLabel* handle = BotPageKit::text(QStringLiteral("@") + _controller->username(), 14, page, false, true);
  handle->setAlignment(Qt::AlignHCenter);
  column->addWidget(handle);
  if (const QString about = BotProfileController::about(record); !about.isEmpty()) {
    QVBoxLayout* text = nullptr;
    GlassCard* card = BotPageKit::card(page, &text);
    text->addWidget(BotPageKit::text(about, 14, card));
    column->addWidget(card);
  }
  QVBoxLayout* facts = nullptr;
  GlassCard* info = BotPageKit::card(page, &facts);
  facts->addWidget(factRow(GlassIcon::chatBubble, s.scheme.primary, QStringLiteral("Сообщений отправлено"), {},
                           BotProfileController::sentCount(record), std::nullopt, info));
  // A bot with no recorded use gets no activity row. The time comes from the injected clock, or
  // from the system clock when that pointer is null.
  if (const auto last = BotProfileController::lastUsedAt(record)) {
    const QDateTime now = (_services->clock ? *_services->clock : Clock::system()).nowUtc();
    facts->addWidget(factRow(GlassIcon::timer, s.scheme.primary, QStringLiteral("Последняя активность"), {},
                             BotProfileController::formatRelative(*last, now), std::nullopt, info));
  }
  const bool groups = BotProfileController::canJoinGroups(record);
  facts->addWidget(factRow(groups ? GlassIcon::group : GlassIcon::block,
                           groups ? s.scheme.primary : FixedHues::orange(), QStringLiteral("Доступен в группах"), {},
                           groups ? QStringLiteral("Да") : QStringLiteral("Нет"), std::nullopt, info));
  // A bot that reads everything gets an open lock, with icon and subtitle in orange. Otherwise the
  // lock is closed and the subtitle has no colour of its own. The value stays empty because the
  // subtitle already gives the answer.
  const bool readsAll = BotProfileController::readsAllGroupMessages(record);
  facts->addWidget(factRow(readsAll ? GlassIcon::lockOpen : GlassIcon::lock,
                           readsAll ? FixedHues::orange() : s.scheme.primary, QStringLiteral("Видит все сообщения"),
                           readsAll ? QStringLiteral("Бот получает каждое сообщение в группе")
                                    : QStringLiteral("Только команды + @упоминания"),
                           {}, readsAll ? std::optional<QColor>(FixedHues::orange()) : std::nullopt, info));
  column->addWidget(info);
  // With no commands the whole card is left out, heading included.
  if (!_controller->commands().isEmpty()) {
    QVBoxLayout* list = nullptr;
    GlassCard* commands = BotPageKit::card(page, &list);
    QLabel* heading = BotPageKit::text(QStringLiteral("КОМАНДЫ"), 11, commands, true, true);
    // The label's font can't be edited in place, so a copy is changed and set back. The spacing
    // adds 1.5 pixels between letters.
    QFont font = heading->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    heading->setFont(font);
    list->addWidget(heading);
    for (const Json& command : _controller->commands()) {
      auto* row = new QVBoxLayout;
      row->setSpacing(0);
      QLabel* line = BotPageKit::mono(BotProfileController::commandLine(command), 14, commands, false);
      QFont bold = line->font();
      bold.setWeight(QFont::DemiBold);
      line->setFont(bold);
      row->addWidget(line);
      row->addWidget(BotPageKit::text(BotProfileController::commandDescription(command), 12, commands, false, true));
      list->addLayout(row);
    }
    column->addWidget(commands);
  }
  BotProfileController* controller = _controller;
  auto* add = BotPageKit::button(GlassIcon::personAdd, QStringLiteral("Добавить в чат"),
                                 [controller] { controller->addToChat(); }, page, true);
  add->setFixedHeight(50);
  add->setObjectName(QStringLiteral("botProfileAdd"));
  column->addWidget(add);
  column->addStretch();
  return page;
}

}  // namespace tamrix
