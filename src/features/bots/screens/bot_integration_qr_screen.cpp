/*
 * Shows a QR code and its token until their expiry passes, then marks them as spent. The
 * constructor lays out the column, keeps pointers to the pill, the copy button and the fade
 * effect, then runs one tick by hand and starts a repeating timer. Each tick works out the
 * countdown anew from the injected clock and hands its text to the pill. The tick that first sees
 * expiry also disables the copy button and fades the QR; nothing here turns either back.
 */
#include "features/bots/screens/bot_integration_qr_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/bots/screens/bot_page_kit.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/qr/qr_code_view.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tamrix {

namespace {

// The status pill: its own widget, so the countdown repaints it alone.
class CountdownPill : public QWidget {
public:
  explicit CountdownPill(QWidget* parent) : QWidget(parent) {
    // Twice the corner radius of 18 used in paintEvent, so the ends are half circles.
    setFixedHeight(36);
    setAccessibleName(QString());
  }
  void show(const QString& text, bool expired) {
    // Most of the work is skipped when neither the text nor the state changed, so a repeated value
    // costs no font measuring, resize or repaint.
    if (text == _text && expired == _expired) return;
    _text = text;
    _expired = expired;
    setAccessibleName(text);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    // The 64 is 40 before the text (12 margin, 20 icon, 8 gap) and 24 after it. A text 150 wide
    // gives a pill of 214; paintEvent then draws into 214 - 52 = 162 from x = 40 and ends 12 short
    // of the right edge.
    setFixedWidth(QFontMetrics(font).horizontalAdvance(text) + 64);
    update();
  }
  const QString& text() const { return _text; }

protected:
  void paintEvent(QPaintEvent*) override {
    // The style is read at paint time, so a change of theme needs no more than a repaint.
    const GlassStyle& s = glassStyleOf(this);
    const QColor tone = _expired ? s.scheme.error : s.scheme.primary;
    const QColor fill = _expired ? s.scheme.errorContainer : s.scheme.primaryContainer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    paintGlassIcon(p, _expired ? GlassIcon::errorOutline : GlassIcon::timer, QRectF(12, 8, 20, 20), tone);
    QFont font = p.font();
    // Size and weight must stay the same as in show(), which measured the pill's width with them.
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(_expired ? s.scheme.onErrorContainer : s.scheme.onPrimaryContainer);
    p.drawText(QRectF(40, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
  }

private:
  QString _text;
  bool _expired = false;
};

// The QR on white in a rounded box with a soft shadow, painted here: a second graphics effect
// inside the fading one would not draw.
class QrBox : public QWidget {
public:
  static constexpr int kShadow = 12;

  QrBox(QrCodeView* qr, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16 + kShadow, 16 + kShadow, 16 + kShadow, 16 + kShadow);
    layout->addWidget(qr);
    // The size is taken once from the QR, so the QR must have its own fixed size before it comes
    // here. With a QR of 240 the box is 240 + 2 * (16 + 12) = 296 a side.
    setFixedSize(qr->width() + 2 * (16 + kShadow), qr->height() + 2 * (16 + kShadow));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    // Six rounded rectangles from the widest to the narrowest, each shifted 4 down. The outermost
    // (i = 12) has an alpha of 0.024 and the innermost (i = 2) 0.144, and as they overlap the
    // shadow darkens towards the box.
    for (int i = kShadow; i > 0; i -= 2) {
      p.setBrush(withAlpha(Qt::black, 0.012 * (kShadow - i + 2)));
      p.drawRoundedRect(box.adjusted(-i, -i + 4, i, i + 4), 16 + i, 16 + i);
    }
    // Painted last, so the white covers the shadow layers that lie under the box itself.
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 16, 16);
  }
};

}  // namespace

// The clock is kept as a reference and must outlive this page. The values parameter is moved from
// here, so the body reads the _values member.
BotIntegrationQrScreen::BotIntegrationQrScreen(BotIntegrationQrValues values, QString redeemUrl, Clock& clock,
                                               std::function<void()> back, QWidget* parent)
    : QWidget(parent), _values(std::move(values)), _clock(clock), _timer(clock.createTimer(this)) {
  auto* frame = new SettingsPageFrame(
      {false, QStringLiteral("Интеграция @") + _values.username, QString(), std::move(back)}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame);
  QWidget* content = frame->content();
  QVBoxLayout* column = frame->column();
  column->setSpacing(14);
  QLabel* heading = BotPageKit::text(QStringLiteral("Сканируйте QR на внешнем сервисе"), 18, content, true);
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);
  QLabel* note = BotPageKit::text(
      QStringLiteral("Один скан = бот добавлен к вашему сервису. После сканирования код станет недействителен."), 13,
      content, false, true);
  note->setAlignment(Qt::AlignHCenter);
  column->addWidget(note);

  _qr = new QrCodeView(240);
  _qr->setFixedSize(240, 240);
  _qr->setText(_values.deepLink);
  _qr->setAccessibleName(QStringLiteral("QR интеграции"));
  auto* box = new QrBox(_qr, content);
  auto* qrHolder = new QWidget(content);
  auto* qrLayout = new QHBoxLayout(qrHolder);
  qrLayout->setContentsMargins(0, 0, 0, 0);
  qrLayout->addWidget(box, 0, Qt::AlignHCenter);
  // The effect sits on the holder, so the box, its shadow and the QR fade as one.
  _fade = new QGraphicsOpacityEffect(qrHolder);
  _fade->setOpacity(1.0);
  qrHolder->setGraphicsEffect(_fade);
  _fading = new QVariantAnimation(this);
  // The style decides the real length from a base of 300; _tick has a separate path for a length
  // of zero.
  _fading->setDuration(glassStyleOf(this).duration(300));
  connect(_fading, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _fade->setOpacity(v.toDouble()); });
  column->addWidget(qrHolder);

  _pill = new CountdownPill(content);
  column->addWidget(_pill, 0, Qt::AlignHCenter);

  column->addWidget(BotPageKit::text(QStringLiteral("Если камеры нет — скопируйте токен вручную:"), 13, content));
  const QString token = _values.token;
  QPointer<BotIntegrationQrScreen> self(this);
  // The callback carries its own copy of the token and a guarded pointer, so it reads nothing from
  // a page that is gone; the notice appears only while the page exists. The row also fills _copy,
  // which _tick needs at expiry.
  column->addWidget(BotPageKit::copyRow(token, QStringLiteral("Скопировать токен"), [self, token] {
    BotPageKit::copy(token);
    if (self) AppNotificationService::success(QStringLiteral("Токен скопирован"));
  }, true, content, &_copy));
  column->addWidget(BotPageKit::text(QStringLiteral("Как использовать на стороне сервиса:"), 13, content));
  column->addWidget(BotPageKit::monoBox(BotIntegrationQr::exampleCommand(redeemUrl, token), content));
  column->addWidget(new GlassWarningBox(
      GlassIcon::warning, glassStyleOf(this).scheme.error,
      QStringLiteral("После redeem токен бота вернётся в ответе один раз — сохраните его на стороне сервиса немедленно. "
                     "Если потерян — придётся выпустить новый QR."),
      content));
  column->addStretch();

  _timer->setSingleShot(false);
  connect(_timer, &ClockTimer::timeout, this, &BotIntegrationQrScreen::_tick);
  // Run by hand so the pill has its text before the first second is over. It must come after the
  // widgets above are made, because _tick uses the pill every time and _copy, _fade and _fading on
  // expiry.
  _tick();
  _timer->start(std::chrono::seconds(1));
}

// The header knows the pill only as a QWidget, since its class is local to this source; the cast
// holds because the constructor assigns nothing else to _pill.
QString BotIntegrationQrScreen::pillText() const { return static_cast<CountdownPill*>(_pill)->text(); }

void BotIntegrationQrScreen::_tick() {
  // Must be read before the next line overwrites the countdown, or the moment of expiry could not
  // be told apart from later ticks.
  const bool wasExpired = _countdown.expired;
  _countdown = BotIntegrationQr::countdownAt(_values.expiresAt, _clock.nowUtc());
  auto* pill = static_cast<CountdownPill*>(_pill);
  pill->show(_countdown.expired ? QStringLiteral("Код истёк")
                                : QStringLiteral("Действителен ещё ") +
                                      BotIntegrationQr::formatRemaining(_countdown.remaining),
             _countdown.expired);
  // Entered only on the change from valid to expired. The next tick finds both flags true and
  // skips it, so the fade is not restarted every second.
  if (_countdown.expired && !wasExpired) {
    _copy->setEnabled(false);
    _fading->stop();
    _fading->setStartValue(_fade->opacity());
    _fading->setEndValue(0.3);
    // Without a running time the animation is left out and the final opacity is set directly.
    if (_fading->duration() > 0) {
      _fading->start();
    } else {
      _fade->setOpacity(0.3);
    }
  }
}

}  // namespace tamrix
