/*
 * Passes video commands to the host platform over a method channel and turns the encoded frames
 * that come back on an event channel into the encodedFrame signal. The started flags and texture
 * ids mirror the host's last answers, so they change only after a call has returned, and the start
 * and stop methods use them to skip calls that have nothing to do. Methods that touch the object
 * after waiting hold a QPointer and leave early if it was destroyed. Frames to decode take a
 * separate path that reports failures only to the log.
 */
#include "calls/quic_video/native_video_bridge.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"

namespace tamrix {

namespace {

QString errorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

// Missing, null and non-numeric values all give nothing, which keeps them apart from a real 0. The
// text "720" converts to 720, while "wide" gives nothing.
std::optional<int> intIn(const QVariantMap& map, const char* key) {
  const QVariant value = map.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const int number = value.toInt(&ok);
  return ok ? std::optional(number) : std::nullopt;
}

QString textOf(const std::optional<int>& id) { return id ? QString::number(*id) : QStringLiteral("null"); }

}  // namespace

NativeVideoBridge::NativeVideoBridge(platform::HostChannel& host, Clock& clock, RemoteLoggerService& remote,
                                     QObject* parent)
    : QObject(parent), _host(host), _clock(clock), _remote(remote) {}

NativeVideoBridge::~NativeVideoBridge() { _unsubscribe(); }

QCoro::Task<bool> NativeVideoBridge::ping() {
  QPointer<NativeVideoBridge> self(this);
  // Taken as a local before the first wait, so the pause below does not go through the object.
  Clock& clock = _clock;
  for (int attempt = 1; attempt <= kPingAttempts; ++attempt) {
    QString result = QStringLiteral("null");
    QString error = QStringLiteral("null");
    bool ok = false;
    try {
      auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("ping"));
      const QVariant answer = co_await call;
      // Only the exact text "ok" counts. Another answer, no answer and an exception all lead to
      // the same warning and retry, with "null" standing for whichever of result and error is
      // absent.
      ok = answer.toString() == QLatin1String("ok");
      if (answer.isValid() && !answer.isNull()) result = answer.toString();
    } catch (const std::exception& e) {
      error = errorText(e);
    }
    if (!self) co_return false;
    if (ok) {
      if (attempt > 1) {
        _remote.i(QStringLiteral("QUIC_VIDEO_PING_RETRY_OK attempt=%1").arg(attempt),
                  Json{{"feature", "calls_video"}, {"attempt", attempt}});
      }
      co_return true;
    }
    _remote.w(
        QStringLiteral("QUIC_VIDEO_PING_NON_OK attempt=%1/%2 result=%3 error=%4")
            .arg(attempt)
            .arg(kPingAttempts)
            .arg(result, error),
        std::nullopt, std::nullopt,
        Json{{"feature", "calls_video"}, {"attempt", attempt}, {"result", toStd(result)}, {"error", toStd(error)}});
    if (attempt < kPingAttempts) {
      // Waits 50 ms after the first attempt and 200 ms after later ones; the last attempt is
      // followed by no pause.
      auto pause = clock.sleep(std::chrono::milliseconds(attempt == 1 ? 50 : 200));
      co_await pause;
      if (!self) co_return false;
    }
  }
  co_return false;
}

void NativeVideoBridge::_subscribe() {
  // A second connection would emit each frame twice, so an existing one is kept.
  if (_subscription) return;
  _subscription = QObject::connect(_host.events(QLatin1String(kEncodedChannel)), &platform::HostEventChannel::published,
                                   this, &NativeVideoBridge::_onEncodedEvent);
}

void NativeVideoBridge::_unsubscribe() {
  if (!_subscription) return;
  QObject::disconnect(*_subscription);
  // Cleared so that a later startCapture can subscribe again.
  _subscription.reset();
}

void NativeVideoBridge::_onEncodedEvent(const QVariant& payload) {
  // Events that are not a map, or a map without "data", are dropped without a signal.
  if (payload.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = payload.toMap();
  const QVariant data = map.value(QStringLiteral("data"));
  if (!data.isValid() || data.isNull()) return;
  Q_EMIT encodedFrame(data.toByteArray());
}

// The texture id is replaced even when the answer has none, but a missing size keeps the current
// one. For a capture asked at 1280x720, an answer with actualWidth 960 and actualHeight 540 stores
// 960x540, and one without them leaves 1280x720. keepMissing decides whether a missing rotation
// keeps its old value or becomes 0.
void NativeVideoBridge::_takeCaptureAnswer(const QVariantMap& answer, bool keepMissing) {
  _localTextureId = intIn(answer, "textureId");
  if (std::optional<int> rotation = intIn(answer, "sensorRotation")) {
    _sensorRotation = *rotation;
  } else if (!keepMissing) {
    _sensorRotation = 0;
  }
  if (std::optional<int> width = intIn(answer, "actualWidth")) _actualWidth = *width;
  if (std::optional<int> height = intIn(answer, "actualHeight")) _actualHeight = *height;
}

QCoro::Task<int> NativeVideoBridge::startCapture(int width, int height, int bitrateKbps) {
  // While capture runs, a new size or bitrate is ignored and the present texture id returned; -1
  // stands for none.
  if (_captureStarted) co_return _localTextureId.value_or(-1);
  _log.info(
      QStringLiteral("Starting video capture %1x%2 @%3fps %4kbps").arg(width).arg(height).arg(kFps).arg(bitrateKbps));
  // Subscribed before the host is asked to start, so the first encoded frames are not lost. If the
  // call throws, _captureStarted stays false and the caller may try again.
  _subscribe();
  QPointer<NativeVideoBridge> self(this);
  auto call = _host.invoke(
      QLatin1String(kChannel), QStringLiteral("startCapture"),
      QVariantMap{
          {"width", width}, {"height", height}, {"fps", kFps}, {"bitrateKbps", bitrateKbps}, {"useFrontCamera", true}});
  const QVariant answer = co_await call;
  if (!self) co_return -1;
  // Defaults are the asked size: a host that does not say kept it.
  _actualWidth = width;
  _actualHeight = height;
  _takeCaptureAnswer(answer.toMap(), false);
  _captureStarted = true;
  _log.info(QStringLiteral("Video capture started, textureId=%1, sensorRotation=%2, actual=%3x%4")
                .arg(textOf(_localTextureId))
                .arg(_sensorRotation)
                .arg(_actualWidth)
                .arg(_actualHeight));
  const int texture = _localTextureId.value_or(-1);
  co_return texture;
}

QCoro::Task<void> NativeVideoBridge::stopCapture() {
  if (!_captureStarted) co_return;
  _log.info(QStringLiteral("Stopping video capture"));
  QPointer<NativeVideoBridge> self(this);
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("stopCapture"));
  co_await call;
  if (!self) co_return;
  // The subscription lasts until the host has answered, so frames it delivers while stopping are
  // still passed on.
  _unsubscribe();
  _captureStarted = false;
  _localTextureId.reset();
}

QCoro::Task<int> NativeVideoBridge::startDecoder(int width, int height, std::optional<int> senderId) {
  // Only the decoder without a sender id is tracked here. With a sender id the request goes to the
  // host every time, and its texture id is returned but not stored.
  if (!senderId && _decoderStarted) co_return _remoteTextureId.value_or(-1);
  QVariantMap arguments{{"width", width}, {"height", height}};
  if (senderId) {
    arguments.insert(QStringLiteral("senderId"), *senderId);
  } else {
    _log.info(QStringLiteral("Starting video decoder %1x%2").arg(width).arg(height));
  }
  QPointer<NativeVideoBridge> self(this);
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("startDecoder"), arguments);
  const QVariant answer = co_await call;
  if (!self) co_return -1;
  const std::optional<int> texture = intIn(answer.toMap(), "textureId");
  if (!senderId) {
    _remoteTextureId = texture;
    _decoderStarted = true;
    _log.info(QStringLiteral("Video decoder started, textureId=%1").arg(textOf(texture)));
  }
  const int id = texture.value_or(-1);
  co_return id;
}

void NativeVideoBridge::decodeFrame(const QByteArray& data, bool isKeyFrame, std::optional<int> senderId) {
  if (!_decoderStarted) return;
  QVariantMap arguments{{"data", data}, {"isKeyFrame", isKeyFrame}};
  if (senderId) arguments.insert(QStringLiteral("senderId"), *senderId);
  // Returns without waiting for the host; the arguments move into the coroutine, which keeps the
  // frame's data for the length of the call.
  _decode(QPointer<NativeVideoBridge>(this), std::move(arguments));
}

QCoro::Task<void> NativeVideoBridge::_decode(QPointer<NativeVideoBridge> self, QVariantMap arguments) {
  QString error;
  try {
    auto call = self->_host.invoke(QLatin1String(kChannel), QStringLiteral("decodeFrame"), arguments);
    co_await call;
    // Leaves without touching self, which may be null by now.
    co_return;
  } catch (const std::exception& e) {
    error = errorText(e);
  }
  if (!self) co_return;
  // A hot path: the first few failures and then every 100th.
  ++self->_decodeFailures;
  // Failures 1, 2, 3, 100, 200 and so on are logged; a success in between does not reset the
  // count.
  if (self->_decodeFailures <= 3 || self->_decodeFailures % 100 == 0) {
    self->_log.warning(QStringLiteral("decodeFrame failed (%1): %2").arg(self->_decodeFailures).arg(error));
  }
}

QCoro::Task<void> NativeVideoBridge::stopDecoder() {
  if (!_decoderStarted) co_return;
  _log.info(QStringLiteral("Stopping video decoder"));
  QPointer<NativeVideoBridge> self(this);
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("stopDecoder"));
  co_await call;
  if (!self) co_return;
  // Cleared only once the host has answered: if the call throws, the decoder still counts as
  // started and can be stopped again.
  _decoderStarted = false;
  _remoteTextureId.reset();
}

QCoro::Task<void> NativeVideoBridge::releaseSenderDecoder(int senderId) {
  // Uses the same host method as stopDecoder; the sender id tells them apart. The bridge's own
  // decoder state stays as it is.
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("stopDecoder"), QVariantMap{{"senderId", senderId}});
  co_await call;
}

QCoro::Task<void> NativeVideoBridge::requestKeyFrame() {
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("requestKeyFrame"));
  co_await call;
}

QCoro::Task<void> NativeVideoBridge::setBitrate(int bitrateKbps) {
  auto call =
      _host.invoke(QLatin1String(kChannel), QStringLiteral("setBitrate"), QVariantMap{{"bitrateKbps", bitrateKbps}});
  co_await call;
}

QCoro::Task<void> NativeVideoBridge::switchCamera() {
  if (!_captureStarted) co_return;
  QPointer<NativeVideoBridge> self(this);
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("switchCamera"));
  const QVariant answer = co_await call;
  if (!self) co_return;
  // An answer that is not a map leaves all capture values alone. A map replaces the texture id,
  // but a rotation it does not mention is kept, unlike after startCapture.
  if (answer.typeId() == QMetaType::QVariantMap) _takeCaptureAnswer(answer.toMap(), true);
  _log.info(QStringLiteral("Camera switched, textureId=%1, sensorRotation=%2, actual=%3x%4")
                .arg(textOf(_localTextureId))
                .arg(_sensorRotation)
                .arg(_actualWidth)
                .arg(_actualHeight));
}

// Stops capture, then the decoder, and only then closes the stream and lets the host release its
// side. The pointer is checked after both waits because the owner may delete the bridge meanwhile.
QCoro::Task<void> NativeVideoBridge::dispose() {
  QPointer<NativeVideoBridge> self(this);
  {
    auto stopping = stopCapture();
    co_await stopping;
  }
  if (!self) co_return;
  {
    auto stopping = stopDecoder();
    co_await stopping;
  }
  if (!self) co_return;
  // Still needed after stopCapture, which returns early if capture never finished starting,
  // although startCapture had already subscribed.
  _unsubscribe();
  // A repeated dispose announces the end of the stream only once.
  if (!_disposed) {
    _disposed = true;
    Q_EMIT encodedStreamClosed();
  }
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("dispose"));
    co_await call;
  } catch (const std::exception&) {
    // The host's release is best effort: nothing here waits on it.
  }
}

}  // namespace tamrix
