/*
 * Lists the messages a bot has sent and loads further pages on demand. The controller owns the
 * list, the paging cursor and the loading state; the screen redraws its whole body from them on
 * each changed signal. Paging has two ways in, the scroll handler and the footer button, and both
 * end in the controller's loadMore(). Cards keep only their index, which openMessage looks up
 * again in the controller's current list when one is tapped.
 */
#include "features/bots/screens/bot_sent_messages_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/bots/controllers/bot_sent_messages_controller.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_dialogs.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/error_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tamrix {

// The controller is made before the frame because the refresh callback captures it, and the frame
// before the connections because they need its scroll bar. load() goes last, when _rebuild has all
// it uses.
BotSentMessagesScreen::BotSentMessagesScreen(BotServices services, QString botId, QString username,
                                             std::function<void()> back, QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  // Keeps the title from ending in a bare "@": with no name it reads "История @bot". The messages
  // are looked up by botId, so this has no effect on them.
  if (username.isEmpty()) username = QStringLiteral("bot");
  _controller = new BotSentMessagesController(_services->api.get(), std::move(botId), this);
  BotSentMessagesController* controller = _controller;
  _frame = BotPageKit::refreshablePage(this, QStringLiteral("История @") + username, std::move(back),
                                       [controller] { controller->load(); });
  connect(_frame->scroll()->verticalScrollBar(), &QScrollBar::valueChanged, this, &BotSentMessagesScreen::_onScroll);
  connect(_controller, &BotSentMessagesController::changed, this, &BotSentMessagesScreen::_rebuild);
  _controller->load();
}

// Closes the controller while _services still holds the API that it was given as a raw pointer.
BotSentMessagesScreen::~BotSentMessagesScreen() { _controller->close(); }

// Asks for the next page once the view is within kScrollTriggerPx of the end. With a maximum of
// 1000 that starts at 800; with a maximum of 150 any position counts, since the limit is -50. A
// maximum of 0 means the content fits, so nothing loads by itself and the footer button remains.
// The signal fires on each scroll step, so isLoadingMore() stops repeated requests, and a missing
// cursor means there is no further page.
void BotSentMessagesScreen::_onScroll(int value) {
  const QScrollBar* bar = _frame->scroll()->verticalScrollBar();
  if (bar->maximum() > 0 && value >= bar->maximum() - kScrollTriggerPx && !_controller->isLoadingMore() &&
      _controller->nextCursor())
    _controller->loadMore();
}

void BotSentMessagesScreen::openMessage(int index) {
  // The list may have changed since the caller took its index, so an index outside it is ignored:
  // with 20 messages, 0 to 19 pass.
  if (index < 0 || index >= _controller->messages().size()) return;
  const Json message = _controller->messages()[index];
  const QDateTime now = (_services->clock ? *_services->clock : Clock::system()).nowUtc();
  BotDialogs::fullText(window(), BotSentMessagesController::chatLabel(message),
                       BotSentMessagesController::timeText(message, now), BotSentMessagesController::fullText(message),
                       BotSentMessagesController::copyText(message));
}

void BotSentMessagesScreen::_rebuild() {
  // The retry and load-more buttons live in the old body and may be what caused this call, so the
  // body is hidden now and deleted later from the event loop.
  if (_body) {
    _body->hide();
    _body->deleteLater();
    _body = nullptr;
  }
  QVBoxLayout* column = _frame->column();
  BotSentMessagesController* controller = _controller;
  const GlassStyle& s = glassStyleOf(this);
  // Loading and error fill the page and return. Empty and list go on to the shared code below,
  // where the list itself decides what is drawn.
  switch (_controller->body()) {
    case BotSentMessagesController::Body::loading:
      _body = BotPageKit::spinner(_frame->content());
      column->addWidget(_body, 1);
      return;
    case BotSentMessagesController::Body::error: {
      _body = new QWidget(_frame->content());
      auto* holder = new QVBoxLayout(_body);
      holder->addSpacing(60);
      holder->addWidget(ErrorState::generic(_controller->error(), [controller] { controller->load(); }));
      holder->addStretch();
      column->addWidget(_body, 1);
      return;
    }
    case BotSentMessagesController::Body::empty:
    case BotSentMessagesController::Body::list:
      break;
  }
  _body = new QWidget(_frame->content());
  auto* rows = new QVBoxLayout(_body);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  // An empty list draws this placeholder, then the card loop runs zero times. The footer check
  // still applies afterwards.
  if (_controller->messages().isEmpty()) {
    auto* empty = new QVBoxLayout;
    empty->setContentsMargins(24, 48, 24, 24);
    empty->addWidget(BotPageKit::icon(GlassIcon::outbox, 64, withAlpha(s.scheme.onSurfaceVariant, 0.6), _body), 0,
                     Qt::AlignHCenter);
    QLabel* title = BotPageKit::text(QStringLiteral("Бот ещё ничего не отправил"), 18, _body, true);
    title->setAlignment(Qt::AlignHCenter);
    empty->addWidget(title);
    QLabel* hint = BotPageKit::text(
        QStringLiteral("Здесь появятся все исходящие сообщения через Bot API.\nЭто только сообщения вашего бота — "
                       "приватность чужих чатов не нарушается."),
        13, _body, false, true);
    hint->setAlignment(Qt::AlignHCenter);
    empty->addWidget(hint);
    rows->addLayout(empty);
  }
  // Read once, so the times on all cards are relative to the same moment.
  const QDateTime now = (_services->clock ? *_services->clock : Clock::system()).nowUtc();
  QPointer<BotSentMessagesScreen> self(this);
  const QList<Json>& messages = _controller->messages();
  for (int i = 0; i < messages.size(); ++i) {
    const Json& message = messages[i];
    QVBoxLayout* text = nullptr;
    GlassCard* card = BotPageKit::card(_body, &text);
    card->setObjectName(QStringLiteral("botSentCard"));
    auto* top = new QHBoxLayout;
    top->addWidget(BotPageKit::icon(GlassIcon::chatBubble, 16, s.scheme.onSurfaceVariant, card));
    QLabel* label = BotPageKit::text(BotSentMessagesController::chatLabel(message), 13, card, true);
    // Keeps the chat name on one line beside the time; the stretch on the next line gives it the
    // spare width.
    label->setWordWrap(false);
    top->addWidget(label, 1);
    top->addWidget(BotPageKit::text(BotSentMessagesController::timeText(message, now), 12, card, false, true));
    text->addLayout(top);
    const QString body = BotSentMessagesController::cardText(message);
    QLabel* preview = BotPageKit::text(body.isEmpty() ? QStringLiteral("(пустое сообщение)") : body, 14, card);
    // Caps the preview at three lines plus 4 pixels of slack: a line spacing of 18 gives 58
    // pixels. The full text is left to openMessage.
    preview->setMaximumHeight(preview->fontMetrics().lineSpacing() * 3 + 4);
    text->addWidget(preview);
    const bool formatted = BotSentMessagesController::isFormatted(message);
    const bool keyboard = BotSentMessagesController::hasKeyboard(message);
    // The tag row exists only when there is a tag to show, so plain messages get no empty line.
    if (formatted || keyboard) {
      auto* tags = new QHBoxLayout;
      if (formatted) tags->addWidget(BotPageKit::chip(QStringLiteral("формат"), [](const GlassStyle& g) { return g.scheme.primary; }, card));
      if (keyboard) tags->addWidget(BotPageKit::chip(QStringLiteral("клавиатура"), [](const GlassStyle& g) { return g.scheme.tertiary; }, card));
      tags->addStretch();
      text->addLayout(tags);
    }
    card->setAccessibleName(BotSentMessagesController::chatLabel(message) + QStringLiteral(": ") + body);
    // The index is captured by value, because the loop variable is gone by the time of the tap.
    // The QPointer check skips the call if the screen no longer exists.
    card->setOnTap([self, i] {
      if (self) self->openMessage(i);
    });
    rows->addWidget(card);
  }
  if (_controller->hasFooter()) {
    // While a page is loading the spinner takes the button's place, so the button can't ask for
    // the same page again.
    if (_controller->isLoadingMore()) {
      rows->addWidget(BotPageKit::spinner(_body), 0, Qt::AlignHCenter);
    } else {
      auto* more = AppButton::secondary([controller] { controller->loadMore(); }, QStringLiteral("Загрузить ещё"),
                                        GlassIcon::refresh);
      more->setObjectName(QStringLiteral("botSentMore"));
      BotPageKit::keyboard(more);
      rows->addWidget(more, 0, Qt::AlignHCenter);
    }
  }
  rows->addStretch();
  column->addWidget(_body, 1);
}

}  // namespace tamrix
