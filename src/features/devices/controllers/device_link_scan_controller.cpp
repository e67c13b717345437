/*
 * Takes a device-link code through two steps: accepting it and approving it. Text from the camera,
 * a picture or the opening screen passes through _read; a good code is stored by _take, which asks
 * for the pairing's status. Once a payload is stored, further codes are ignored until reset. The
 * _epoch number ties a waiting status or approval to the code it was started for, so late results
 * of an abandoned one are dropped. Views read _state after each changed().
 */
#include "features/devices/controllers/device_link_scan_controller.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "utils/map_readers.h"

namespace tamrix {

namespace {

QString scanFailureText() {
  return exceptionString(std::current_exception(), QStringLiteral("Exception: unknown error"));
}

}  // namespace

DeviceLinkScanController::DeviceLinkScanController(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {}

// Every refusal leaves the payload empty and puts the reason in the error, so the next code can
// still be accepted. An earlier error is not cleared here on success; _loadStatus does that.
std::optional<DeviceLinkQrPayload> DeviceLinkScanController::_read(const QString& text, const QString& logPrefix) {
  DeviceLinkQrPayload payload;
  try {
    payload = DeviceLinkQrPayload::read(text);
  } catch (...) {
    const QString failure = scanFailureText();
    AppLogger::instance().w(logPrefix + failure);
    _state.error = QStringLiteral("Неверный QR: ") + failure;
    Q_EMIT changed();
    return std::nullopt;
  }
  // A code naming a server this client does not use is refused before anything is sent.
  if (payload.serverUrl && _ports.isOwnServer && !_ports.isOwnServer(*payload.serverUrl)) {
    AppLogger::instance().w(logPrefix + QStringLiteral("foreign server ") + *payload.serverUrl);
    _state.error = QString::fromUtf8(kForeignServer);
    Q_EMIT changed();
    return std::nullopt;
  }
  return payload;
}

void DeviceLinkScanController::_take(DeviceLinkQrPayload payload) {
  // Stored before the status request, which returns at once without a payload.
  _state.payload = std::move(payload);
  _loadStatus(this, ++_epoch);
}

void DeviceLinkScanController::acceptHandedOver(const QString& text) {
  // Blank text is passed over without an error, since the screen may be opened with no code.
  if (_disposed || _state.payload || text.trimmed().isEmpty()) return;
  if (auto payload = _read(text, QStringLiteral("Invalid initial device-link QR: "))) {
    if (_ports.stopCamera) _ports.stopCamera();
    _take(std::move(*payload));
  }
}

void DeviceLinkScanController::onDetected(const QStringList& codes) {
  // The camera can report the same code many times; after the first good read the stored payload
  // turns the repeats away.
  if (_disposed || _state.payload || codes.isEmpty()) return;
  const QString first = codes.first();
  if (first.trimmed().isEmpty()) return;
  if (auto payload = _read(first, QStringLiteral("Invalid device-link QR: "))) {
    // The camera stops before the approve card is shown; on a failed read it keeps running.
    if (_ports.stopCamera) _ports.stopCamera();
    _take(std::move(*payload));
  }
}

void DeviceLinkScanController::onImageRead(const QStringList& codes) {
  if (_disposed || _state.payload) return;
  // Unlike a camera frame without a code, a picture was chosen on purpose, so finding nothing is
  // reported.
  if (codes.isEmpty() || codes.first().trimmed().isEmpty()) {
    _state.error = QString::fromUtf8(kNoCodeInImage);
    Q_EMIT changed();
    return;
  }
  onDetected(codes);
}

QCoro::Task<void> DeviceLinkScanController::_loadStatus(QPointer<DeviceLinkScanController> self, int epoch) {
  if (!self || !self->_state.payload) co_return;
  self->_state.loadingStatus = true;
  self->_state.error.reset();
  // Until the answer arrives, deviceName falls back to the pairing id.
  self->_state.status.reset();
  Q_EMIT self->changed();
  // Copied, because reset may clear the stored payload while the request waits.
  const DeviceLinkQrPayload payload = *self->_state.payload;
  try {
    auto asking = self->_ports.status(payload);
    Json reply = co_await std::move(asking);
    // Counted before the epoch check, so answers for an abandoned code are included.
    if (self) ++self->_statusAnswers;
    if (!self || self->_epoch != epoch) co_return;
    self->_state.status = std::move(reply);
    self->_state.loadingStatus = false;
    Q_EMIT self->changed();
  } catch (...) {
    const QString failure = scanFailureText();
    AppLogger::instance().e(QStringLiteral("DeviceLink status failed: ") + failure);
    if (self) ++self->_statusAnswers;
    if (!self || self->_epoch != epoch) co_return;
    // The payload is kept after a failed status request, so a new scan takes a reset.
    self->_state.error = humanText(failure);
    self->_state.loadingStatus = false;
    Q_EMIT self->changed();
  }
}

void DeviceLinkScanController::approve() {
  // The approving flag stops a second press from sending the package twice.
  if (_disposed || !_state.payload || _state.approving) return;
  // The epoch is passed on unchanged: it is still the same code, and a status answer on its way
  // stays valid.
  _approve(this, _epoch);
}

QCoro::Task<void> DeviceLinkScanController::_approve(QPointer<DeviceLinkScanController> self, int epoch) {
  if (!self) co_return;
  self->_state.approving = true;
  self->_state.error.reset();
  Q_EMIT self->changed();
  const DeviceLinkQrPayload payload = *self->_state.payload;
  try {
    auto sending = self->_ports.approve(payload);
    co_await std::move(sending);
    // While approving is true reset is refused, so here a changed epoch means the controller was
    // disposed of.
    if (!self || self->_disposed || self->_epoch != epoch) co_return;
    if (self->_ports.successToast) self->_ports.successToast(QStringLiteral("Устройство подключено ✅"));
    // The approving flag is left true after success, so neither approve, reset nor cancel acts
    // again while the window closes.
    if (self->_ports.close) self->_ports.close();
  } catch (...) {
    const QString failure = scanFailureText();
    AppLogger::instance().e(QStringLiteral("DeviceLink approve failed: ") + failure);
    if (!self || self->_epoch != epoch) co_return;
    self->_state.error = humanText(failure);
    // Lets the person press approve again with the same code, or go back to scanning.
    self->_state.approving = false;
    Q_EMIT self->changed();
  }
}

void DeviceLinkScanController::reset() {
  if (_disposed || _state.approving) return;
  // Makes a status answer still on its way go unused, so it cannot fill the cleared state.
  ++_epoch;
  _state = State{};
  Q_EMIT changed();
  // Started after the state is cleared; a detection arriving while the old payload was there would
  // be ignored.
  if (_ports.startCamera) _ports.startCamera();
}

void DeviceLinkScanController::cancel() {
  // The window stays open while a package is being sent, so its result can be shown.
  if (_state.approving) return;
  if (_ports.close) _ports.close();
}

// An approval already sent is not called back; its outcome is just no longer shown.
void DeviceLinkScanController::dispose() {
  _disposed = true;
  ++_epoch;
  if (_ports.stopCamera) _ports.stopCamera();
}

// Prefers the name in the status answer, then the pairing id, then an empty string. The object and
// key checks come first because the answer's shape is up to the server.
QString DeviceLinkScanController::deviceName() const {
  if (_state.status && _state.status->is_object() && _state.status->contains("device")) {
    if (auto name = mapread::textAt((*_state.status)["device"], "device_name")) return *name;
  }
  return _state.payload ? _state.payload->pairingId : QString();
}

std::optional<QString> DeviceLinkScanController::deviceType() const {
  if (!_state.status || !_state.status->is_object() || !_state.status->contains("device")) return std::nullopt;
  return mapread::textAt((*_state.status)["device"], "device_type");
}

std::optional<QString> DeviceLinkScanController::expiresAt() const {
  if (!_state.status) return std::nullopt;
  // Read from the top level of the answer, not from its device part.
  return mapread::textAt(*_state.status, "expires_at");
}

// The first match wins, so the order matters: a "[403]" failure that mentions a pairing session
// reads as expired, not as a wrong secret. "[503]" gives the server-unavailable text, while
// "[500]" with none of the known phrases is returned unchanged.
QString DeviceLinkScanController::humanText(const QString& failure) {
  const QString lower = failure.toLower();
  if (failure.contains(QLatin1String("[404]")) || lower.contains(QLatin1String("pairing session")) ||
      lower.contains(QStringLiteral("истекла")))
    return QStringLiteral("QR устарел или истёк. Откройте новое устройство и сгенерируйте новый QR, затем повторите.");
  if (failure.contains(QLatin1String("[403]")) || lower.contains(QLatin1String("pairing_secret")))
    return QStringLiteral("Неверный QR-код (секрет не совпадает). Сгенерируйте новый QR и попробуйте ещё раз.");
  if (failure.contains(QStringLiteral("Сервер недоступен")) || failure.contains(QLatin1String("[502]")) ||
      failure.contains(QLatin1String("[503]")) || failure.contains(QLatin1String("[504]")))
    return QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.");
  return failure;
}

}  // namespace tamrix
