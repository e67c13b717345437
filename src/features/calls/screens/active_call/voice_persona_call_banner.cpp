/*
 * Shows the state of the voice persona service as a painted card with one real child button. The
 * banner keeps no state of its own: visibility, label, status and tint are read from the service
 * whenever they are needed. The service's `changed` signal runs `_sync`, which updates visibility
 * and size and then tells the owner through the banner's own `changed`. The service is held
 * weakly, and without one the banner counts as not shown.
 */
#include "features/calls/screens/active_call/voice_persona_call_banner.h"

#include "calls/audio/voice_persona_service.h"
#include "design/call_icons.h"
#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "widgets/glass/call_control_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

constexpr double kHeight = 52;
constexpr double kWidth = 300;

}  // namespace

VoicePersonaCallBanner::VoicePersonaCallBanner(VoicePersonaService* personas, QWidget* parent)
    : QWidget(parent), _personas(personas) {
  setObjectName(QStringLiteral("voice_persona_call_banner"));
  _close =
      new CallControlButton(CallControlButton::Look::glass, CallIcon::close, QStringLiteral("Выключить эффект"), this);
  CallControlButton::Sizes sizes;
  sizes.size = 28;
  sizes.iconSize = 14;
  sizes.labelFontSize = 0;
  _close->setSizes(sizes);
  _close->setToolTip(QStringLiteral("Выключить эффект"));
  // The click only asks the service to switch off; the banner hides through `_sync` when the
  // service reports the change.
  connect(_close, &QAbstractButton::clicked, this, [this] {
    if (_personas) _personas->clearToOff();
  });
  if (_personas) connect(_personas, &VoicePersonaService::changed, this, &VoicePersonaCallBanner::_sync);
  _sync();
}

bool VoicePersonaCallBanner::isShown() const { return _personas && _personas->shouldProcess(); }

QString VoicePersonaCallBanner::labelText() const {
  // A missing, empty or blank label falls back to the general word, so the card has a title in
  // each of these cases.
  if (!_personas || !_personas->label() || _personas->label()->trimmed().isEmpty()) return QStringLiteral("Голос");
  return *_personas->label();
}

QString VoicePersonaCallBanner::statusText() const {
  if (!_personas) return {};
  if (_personas->uiMode() == VoicePersonaUiMode::fallback) return QStringLiteral("Упрощённый режим");
  return _personas->engine() == QLatin1String("ai") ? QStringLiteral("AI-пресет (локально)") : QStringLiteral("DSP");
}

QSize VoicePersonaCallBanner::sizeHint() const { return isShown() ? QSize(int(kWidth), int(kHeight)) : QSize(0, 0); }

void VoicePersonaCallBanner::_sync() {
  setVisible(isShown());
  // `sizeHint` switches between 300×52 and 0×0 with the state, so a layout has to be told to ask
  // again.
  updateGeometry();
  update();
  // Sent on each service change, even if nothing visible differs. The constructor's own call comes
  // before an owner can connect, so the owner has to read the first state itself.
  Q_EMIT changed();
}

void VoicePersonaCallBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize hint = _close->sizeHint();
  _close->setGeometry(width() - 12 - hint.width(), (height() - hint.height()) / 2, hint.width(), hint.height());
}

void VoicePersonaCallBanner::paintEvent(QPaintEvent*) {
  if (!isShown()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool fallback = _personas->uiMode() == VoicePersonaUiMode::fallback;
  const QColor tint = fallback ? FixedHues::orange() : FixedHues::deepPurple();
  // Half a pixel inwards, so the 1 pixel border falls on whole pixels and isn't cut at the
  // widget's edge.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(withAlpha(tint, 0.55), 1));
  p.setBrush(withAlpha(tint, 0.22));
  p.drawRoundedRect(card, 16, 16);
  paintCallIcon(p, CallIcon::voiceSettings, QRectF(14, height() / 2.0 - 11, 22, 22), Qt::white);
  const double textLeft = 46;
  // Text ends 10 pixels before the button. At width 300 with a button 28 wide that is 250, which
  // leaves 204 for the label.
  const double textRight = width() - 12 - _close->width() - 10;
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(Qt::white);
  const QRectF labelBox(textLeft, 8, textRight - textLeft, 20);
  p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(font).elidedText(labelText(), Qt::ElideRight, labelBox.width()));
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  p.setFont(font);
  p.setPen(withAlpha(Qt::white, 0.7));
  p.drawText(QRectF(textLeft, 27, labelBox.width(), 17), Qt::AlignLeft | Qt::AlignVCenter, statusText());
}

}  // namespace tamrix
