#pragma once

#include "features/bots/controllers/bot_integration_qr.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace tamrix {

class Clock;
class ClockTimer;
class QrCodeView;

// The integration QR of a bot bound to a chat: the server's deep link as a QR for the outside
// service to scan, a countdown to its expiry (once a second, repainting only its pill), the token
// to copy by hand and the redeem example. Once expired the QR fades and copying stops.
class BotIntegrationQrScreen : public QWidget {
  Q_OBJECT
public:
  BotIntegrationQrScreen(BotIntegrationQrValues values, QString redeemUrl, Clock& clock, std::function<void()> back,
                         QWidget* parent = nullptr);

  bool isExpired() const { return _countdown.expired; }
  QString pillText() const;
  QrCodeView* qr() const { return _qr; }
  QAbstractButton* copyButton() const { return _copy; }
  QWidget* pill() const { return _pill; }

private:
  void _tick();

  BotIntegrationQrValues _values;
  Clock& _clock;
  ClockTimer* _timer;
  BotIntegrationQr::Countdown _countdown;
  QrCodeView* _qr = nullptr;
  QGraphicsOpacityEffect* _fade = nullptr;
  QVariantAnimation* _fading = nullptr;
  QAbstractButton* _copy = nullptr;
  QWidget* _pill = nullptr;
};

}  // namespace tamrix
