/*
 * Shows a bot's webhook delivery attempts as a list of tinted boxes. The controller loads the raw
 * entries and turns each one into a view with ready texts and an outcome; lookOf maps that outcome
 * to a colour and an icon, and _rebuild draws the box from both. Each changed signal rebuilds the
 * whole body for the current state: loading, error, empty or list. New data comes through load(),
 * which is called on opening, on refresh and on retry.
 */
#include "features/bots/screens/bot_webhook_log_screen.h"

#include "core/clock.h"
#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"
#include "features/bots/controllers/bot_webhook_log_controller.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/error_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The colour is used for the icon, the label, the background tint and the border of an entry, so
// one choice here sets its whole look.
struct OutcomeLook {
  QColor color;
  GlassIcon icon;
};

// Client errors and timeouts share the orange and differ by icon; server errors and network
// failures share the theme's error colour in the same way. The fixed hues don't depend on the
// theme, while the other colours come from the style passed in.
OutcomeLook lookOf(WebhookLogEntryView::Outcome outcome, const GlassStyle& s) {
  using O = WebhookLogEntryView::Outcome;
  switch (outcome) {
    case O::ok:
      return {FixedHues::deliveredGreen(), GlassIcon::checkCircle};
    case O::http4xx:
      return {FixedHues::refusedOrange(), GlassIcon::errorOutline};
    case O::http5xx:
      return {s.scheme.error, GlassIcon::warning};
    case O::timeout:
      return {FixedHues::refusedOrange(), GlassIcon::timer};
    case O::network:
      return {s.scheme.error, GlassIcon::cloudOff};
    // Both leave the switch for the neutral look below, which also catches a value that matches no
    // case.
    case O::other:
    case O::missing:
      break;
  }
  return {s.scheme.onSurfaceVariant, GlassIcon::info};
}

}  // namespace

// The controller has to exist before the frame, whose refresh callback captures it, and the frame
// before load(), because _rebuild writes into the frame's column.
BotWebhookLogScreen::BotWebhookLogScreen(BotServices services, QString botId, QString username,
                                         std::function<void()> back, QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  // Only the title uses this fallback; the log itself is requested by botId.
  if (username.isEmpty()) username = QStringLiteral("bot");
  _controller = new BotWebhookLogController(_services->api.get(), std::move(botId), this);
  BotWebhookLogController* controller = _controller;
  _frame = BotPageKit::refreshablePage(this, QStringLiteral("Webhook журнал @") + username, std::move(back),
                                       [controller] { controller->load(); });
  connect(_controller, &BotWebhookLogController::changed, this, &BotWebhookLogScreen::_rebuild);
  _controller->load();
}

// Closes the controller before _services, which keeps the API behind its raw pointer alive, is
// released.
BotWebhookLogScreen::~BotWebhookLogScreen() { _controller->close(); }

void BotWebhookLogScreen::_rebuild() {
  // A retry from the old error body can lead here while its handler is still running, so deletion
  // is left to the event loop and the old body is only hidden for now.
  if (_body) {
    _body->hide();
    _body->deleteLater();
    _body = nullptr;
  }
  QVBoxLayout* column = _frame->column();
  BotWebhookLogController* controller = _controller;
  const GlassStyle& s = glassStyleOf(this);
  // Each state must set _body, because the shared addWidget() at the end puts it into the column.
  switch (_controller->body()) {
    case BotWebhookLogController::Body::loading:
      _body = BotPageKit::spinner(_frame->content());
      break;
    case BotWebhookLogController::Body::error: {
      _body = new QWidget(_frame->content());
      auto* holder = new QVBoxLayout(_body);
      holder->addSpacing(60);
      holder->addWidget(ErrorState::generic(_controller->error(), [controller] { controller->load(); }));
      // The stretch takes the free height, so the error stays near the top below the 60 pixel gap.
      holder->addStretch();
      break;
    }
    case BotWebhookLogController::Body::empty: {
      _body = new QWidget(_frame->content());
      auto* empty = new QVBoxLayout(_body);
      empty->setContentsMargins(40, 80, 40, 40);
      empty->addWidget(BotPageKit::icon(GlassIcon::history, 64, withAlpha(s.scheme.onSurfaceVariant, 0.6), _body), 0,
                       Qt::AlignHCenter);
      QLabel* title = BotPageKit::text(QStringLiteral("Журнал пока пуст"), 18, _body, true);
      title->setAlignment(Qt::AlignHCenter);
      empty->addWidget(title);
      QLabel* hint = BotPageKit::text(
          QStringLiteral("Когда настроите webhook (см. /bots/webhook-qr.html) — здесь появятся попытки доставки на "
                         "ваш сервер с статусом, латентностью и ошибками."),
          14, _body, false, true);
      hint->setAlignment(Qt::AlignHCenter);
      empty->addWidget(hint);
      empty->addStretch();
      break;
    }
    case BotWebhookLogController::Body::list: {
      _body = new QWidget(_frame->content());
      auto* rows = new QVBoxLayout(_body);
      rows->setContentsMargins(12, 8, 12, 24);
      rows->setSpacing(6);
      // One reading of the clock serves all entries, so their times are worked out from the same
      // moment. A null clock means the system clock.
      const QDateTime now = (_services->clock ? *_services->clock : Clock::system()).nowUtc();
      for (const Json& entry : _controller->entries()) {
        const WebhookLogEntryView view = BotWebhookLogController::view(entry, now);
        const OutcomeLook look = lookOf(view.outcome, s);
        auto* box = new QWidget(_body);
        box->setObjectName(QStringLiteral("botLogEntry"));
        // Asks Qt to paint the style sheet's background and border on this plain container widget.
        box->setAttribute(Qt::WA_StyledBackground, true);
        // The id selector limits the rule to the box; without it the labels inside would get the
        // border too. HexArgb is needed because the default colour name drops the alpha: an alpha
        // of 0.06 is written as a leading 0f.
        box->setStyleSheet(QStringLiteral("#botLogEntry { background: %1; border: 1px solid %2; border-radius: 10px; }")
                               .arg(withAlpha(look.color, 0.06).name(QColor::HexArgb),
                                    withAlpha(look.color, 0.3).name(QColor::HexArgb)));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(12, 10, 12, 10);
        lines->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        top->addWidget(BotPageKit::icon(look.icon, 18, look.color, box));
        top->addWidget(BotPageKit::colored(view.label, 14, look.color, box, true));
        // The chips, the error and the address are optional, and an unset one adds no widget, so a
        // box is only as tall as its data needs.
        if (view.statusChip) top->addWidget(BotPageKit::chip(*view.statusChip, [](const GlassStyle& g) { return g.scheme.onSurface; }, box));
        if (view.latencyChip) top->addWidget(BotPageKit::chip(*view.latencyChip, [](const GlassStyle& g) { return g.scheme.onSurfaceVariant; }, box));
        top->addStretch();
        top->addWidget(BotPageKit::mono(view.time, 11, box, false));
        lines->addLayout(top);
        lines->addWidget(BotPageKit::mono(view.updateType, 12, box, false));
        if (view.errorText) lines->addWidget(BotPageKit::mono(*view.errorText, 12, box, true, [](const GlassStyle& g) { return g.scheme.error; }));
        if (view.webhookUrl) {
          QLabel* url = BotPageKit::mono(*view.webhookUrl, 10, box, false, [](const GlassStyle& g) { return g.scheme.onSurfaceVariant; });
          // Wrapping is turned off and the address cut to 420 pixels, whatever the window's width.
          // The cut is at the right, so the start with the host stays readable: an address 600
          // pixels wide loses its tail to an ellipsis.
          url->setWordWrap(false);
          url->setText(url->fontMetrics().elidedText(*view.webhookUrl, Qt::ElideRight, 420));
          lines->addWidget(url);
        }
        // One name for the whole box, made of the outcome label and the update type.
        box->setAccessibleName(view.label + QLatin1Char(' ') + view.updateType);
        rows->addWidget(box);
      }
      rows->addStretch();
      break;
    }
  }
  column->addWidget(_body, 1);
}

}  // namespace tamrix
