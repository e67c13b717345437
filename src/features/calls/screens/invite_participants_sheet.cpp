/*
 * Lets the user pick contacts to add to the current call and hands the choice back through a
 * coroutine. The controller holds the state: picks in the list go to it, and its change signal
 * makes the sheet redraw its page, caption and button from it. The body shows either a status page
 * or the picker, never both. Either footer button ends in the same signal, which stores the result
 * and closes the overlay, and that lets the waiting coroutine go on.
 */
#include "features/calls/screens/invite_participants_sheet.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

// The colour is passed as a function of the style, not as a fixed value, so the label takes it
// from whichever style it is given.
GlassText* text(const QString& value, double size, int weight, bool secondary, QWidget* parent) {
  auto* label = new GlassText(
      value, size, weight,
      [secondary](const GlassStyle& s) { return secondary ? s.tokens.foregroundSecondary : s.tokens.foreground; },
      parent);
  return label;
}

}  // namespace

InviteParticipantsSheet::InviteParticipantsSheet(InviteParticipantsController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  // The sheet takes ownership, so the controller lives as long as the callbacks below that use it
  // through a raw pointer.
  controller->setParent(this);
  setObjectName(QStringLiteral("invite_participants_sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(12);
  column->addWidget(text(QStringLiteral("Добавить участников"), 18, QFont::DemiBold, false, this));
  auto* info =
      text(QStringLiteral("Участники добавляются только в текущий звонок. Состав чата автоматически не меняется."), 13,
           QFont::Normal, true, this);
  column->addWidget(info);

  auto* bodyHost = new QWidget(this);
  _body = new QStackedLayout(bodyHost);
  _statusPage = new QWidget(bodyHost);
  auto* statusColumn = new QVBoxLayout(_statusPage);
  statusColumn->addStretch(1);
  _status = text(QString(), 14, QFont::Normal, true, _statusPage);
  _status->setAlignment(Qt::AlignHCenter);
  statusColumn->addWidget(_status);
  _retry = new GlassOutlineButton(
      QStringLiteral("Повторить загрузку"), [this] { _controller->load(); }, _statusPage);
  statusColumn->addWidget(_retry, 0, Qt::AlignHCenter);
  statusColumn->addStretch(1);
  _body->addWidget(_statusPage);
  ChatParticipantPicker::Texts texts;
  texts.heading = QStringLiteral("Контакты");
  texts.searchHint = QStringLiteral("Поиск по имени, slot или id");
  texts.emptyText = QStringLiteral("Нет контактов для приглашения.");
  texts.noResultsText = QStringLiteral("По запросу ничего не найдено.");
  texts.infoText = QStringLiteral("Сначала показываются контакты в сети, затем часто используемые.");
  _picker = new ChatParticipantPicker(texts, ChatParticipantSelectionMode::multiple, bodyHost);
  // Picks are stored in the controller, not in the sheet; the invite button reads them back from
  // there.
  connect(_picker, &ChatParticipantPicker::selectionChanged, this,
          [this](QStringList ids) { _controller->setSelected(std::move(ids)); });
  _body->addWidget(_picker);
  // The stretch gives the body all the spare height, while the header texts and the footer keep
  // their own.
  column->addWidget(bodyHost, 1);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(12);
  _cancel = new GlassOutlineButton(
      QStringLiteral("Отмена"), [this] { Q_EMIT finished(std::nullopt); }, this);
  _invite = new GlassGradientButton(
      GlassIcon::personAdd, _controller->inviteCaption(),
      [this] {
        // Emits only when the controller has a selection to give, so an empty result through this
        // signal means that the sheet was cancelled.
        if (const auto selection = _controller->selection()) Q_EMIT finished(selection);
      },
      this);
  footer->addWidget(_cancel, 1);
  footer->addWidget(_invite, 1);
  column->addLayout(footer);
  // The direct call after connecting fills the page for the state the controller is already in,
  // without waiting for its first change.
  connect(controller, &InviteParticipantsController::changed, this, &InviteParticipantsSheet::_sync);
  _sync();
}

// Empty while the picker is on show, even though the status label still holds the text of an
// earlier state.
QString InviteParticipantsSheet::stateText() const {
  return _body->currentWidget() == _picker ? QString() : _status->text();
}

void InviteParticipantsSheet::_sync() {
  const std::vector<ChatParticipantEntry> entries = _controller->entries();
  // The order of the checks matters: while loading, neither a stored error nor an empty list is
  // shown, and an error is reported ahead of the "no contacts" text. Retry is offered for an error
  // only.
  if (_controller->loading()) {
    _status->setText(QStringLiteral("Загружаем контакты..."));
    _retry->hide();
    _body->setCurrentWidget(_statusPage);
  } else if (_controller->error()) {
    _status->setText(QStringLiteral("Ошибка загрузки участников: ") + *_controller->error());
    _retry->show();
    _body->setCurrentWidget(_statusPage);
  } else if (entries.empty()) {
    _status->setText(
        QStringLiteral("Нет контактов для приглашения\nДобавьте контакты через QR-код\nили поиск на экране контактов"));
    _retry->hide();
    _body->setCurrentWidget(_statusPage);
  } else {
    // The entries go in before the selected ids, so that the ids refer to rows the picker already
    // has.
    _picker->setEntries(entries);
    _picker->setSelectedIds(_controller->selected());
    _body->setCurrentWidget(_picker);
  }
  // Runs for every page, so the button follows the controller's selection even while the picker is
  // hidden.
  _invite->setText(_controller->inviteCaption());
  _invite->setEnabled(_controller->selection().has_value());
}

// A window of 1280 x 800 gives a width of 860 and a height of 704, placed at 210, 48.
QRect InviteParticipantsSheet::placement(const QSize& window) {
  const int width = std::clamp(window.width() - 32, 420, 860);
  const int high = window.height() - 24;
  // The first case is needed because std::clamp is undefined when its lower bound exceeds the
  // upper one. A window 430 high leaves 406, which is used as it is; one 460 high would get 404
  // from the factor and is raised to 420.
  const int height = high < 420 ? high : std::clamp(int(window.height() * 0.88), 420, high);
  return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

void InviteParticipantsSheet::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half-pixel inset keeps the 1 px border wholly inside the widget instead of having its
  // outer half cut off.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.sheetRadius, s.sheetRadius);
  p.fillPath(frame, withAlpha(s.scheme.surface, s.dark ? 0.94 : 0.98));
  p.setPen(QPen(s.tokens.glassBorder, 1));
  p.drawPath(frame);
}

QCoro::Task<std::optional<InviteParticipantsSelection>> InviteParticipantsSheet::show(QWidget* window,
                                                                                      CallScreenPort* calls) {
  if (!window) co_return std::nullopt;
  auto* controller = new InviteParticipantsController(calls);
  auto* sheet = new InviteParticipantsSheet(controller);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.35));
  overlay->setCard(sheet, [](const QSize& size, QWidget*) { return placement(size); });
  QPointer<GlassOverlay> guard(overlay);
  // Shared by the signal handler and this coroutine. It stays empty if the overlay closes without
  // the sheet having reported a result, so that reads as a cancel.
  auto picked = std::make_shared<std::optional<InviteParticipantsSelection>>();
  // The choice is stored before the close, because closing is what ends the wait below. The value
  // given to the close is true for a cancel as well, so only the stored choice tells the two
  // apart.
  connect(sheet, &InviteParticipantsSheet::finished, overlay,
          [guard, picked](std::optional<InviteParticipantsSelection> s) {
            *picked = std::move(s);
            if (guard) guard->close(QVariant(true));
          });
  overlay->open();
  // Loading starts once the handler is connected and the overlay is open; the sheet follows its
  // progress through the controller's change signal.
  controller->load();
  auto waiting = GlassOverlay::result(guard);
  co_await waiting;
  std::optional<InviteParticipantsSelection> out = *picked;
  co_return out;
}

}  // namespace tamrix
