/*
 * Passes QR texts from the camera or a picked picture to the onScanned callback and keeps the zoom
 * value. Camera codes enter through onDetected() and picture codes through _pick(); both end in
 * _handleScan(). _handled is the gate they share: it is raised before a code is handed on and
 * lowered when the callback ends, so codes detected in between are dropped. The camera stops for a
 * picture and starts again when the pick is cancelled, finds nothing or fails.
 */
#include "features/devices/controllers/qr_scanner_sheet_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

QString scannerSheetFailureText() {
  return exceptionString(std::current_exception(), QStringLiteral("Exception: unknown error"));
}

}  // namespace

QrScannerSheetController::QrScannerSheetController(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _clock(clock) {
  _zoomTimer = _clock.createTimer(this);
  connect(_zoomTimer, &ClockTimer::timeout, this, [this] {
    if (_disposed) return;
    try {
      if (_ports.setZoom) _ports.setZoom(kInitialZoom);
    } catch (...) {
      // If the camera refuses the zoom, _zoom keeps its old value and no change is announced.
      return;
    }
    _zoom = kInitialZoom;
    Q_EMIT changed();
  });
}

void QrScannerSheetController::begin() {
  if (_ports.startCamera) _ports.startCamera();
  _zoomTimer->start(kInitialZoomDelay);
}

// At 1.0 another step of 0.1 gives 1.1, which is clamped back to 1.0; a step down from 0.0 stays
// at 0.0 in the same way.
void QrScannerSheetController::_adjustZoom(double step) {
  if (_disposed) return;
  // Rounded to tenths, so ten steps from 0.0 land on 1.0 exactly.
  const double value = std::clamp(std::round((_zoom + step) * 10.0) / 10.0, 0.0, 1.0);
  try {
    if (_ports.setZoom) _ports.setZoom(value);
  } catch (...) {
  }
  // Stored even when setZoom threw, so the value follows the buttons and not the camera.
  _zoom = value;
  Q_EMIT changed();
}

void QrScannerSheetController::toggleTorch() {
  if (_disposed || !_ports.toggleTorch) return;
  try {
    _ports.toggleTorch();
  } catch (...) {
  }
}

void QrScannerSheetController::onDetected(const QStringList& codes) {
  if (_disposed || _handled || codes.isEmpty()) return;
  // An empty text is still a code: it is handed on as it is.
  _handled = true;
  Q_EMIT changed();
  // _handled has to be raised before this call: the task runs at once and may finish without
  // suspending, and its end lowers the flag. Of several codes only the first is used.
  _handleScan(this, codes.first(), true);
}

QCoro::Task<void> QrScannerSheetController::_handleScan(QPointer<QrScannerSheetController> self, QString text,
                                                        bool fromCamera) {
  if (!self || !self->_ports.onScanned) co_return;
  try {
    auto handing = self->_ports.onScanned(std::move(text), fromCamera);
    co_await std::move(handing);
  } catch (...) {
    // A callback that fails counts as one that finished.
  }
  if (!self || self->_disposed) co_return;
  self->_handled = false;
  Q_EMIT self->changed();
}

void QrScannerSheetController::pickFromGallery() {
  if (_disposed) return;
  _pick(this);
}

QCoro::Task<void> QrScannerSheetController::_pick(QPointer<QrScannerSheetController> self) {
  if (!self) co_return;
  bool progressShown = false;
  try {
    if (self->_ports.stopCamera) self->_ports.stopCamera();
    auto picking = self->_ports.pickImage();
    const std::optional<QString> picked = co_await std::move(picking);
    if (!picked) {
      if (self && !self->_disposed && self->_ports.startCamera) self->_ports.startCamera();
      co_return;
    }
    if (!self || self->_disposed) co_return;
    AppLogger::instance().d(QStringLiteral("QR scan: picked image of %1 bytes").arg(QFileInfo(*picked).size()));
    if (self->_ports.showProgress) self->_ports.showProgress(*picked);
    // Tells the outer catch whether the dialog is still open, so that it is closed once and only
    // if it was shown.
    progressShown = true;
    // Opens the gate for the picture's code; the check after the analysis then fails only if
    // another code took the gate meanwhile.
    self->_handled = false;

    QTemporaryDir folder(QDir(self->_ports.tempRoot).filePath(QStringLiteral("qr_scan_XXXXXX")));
    // The folder is removed by hand below, as soon as the analysis ends, so its destructor must
    // not do it.
    folder.setAutoRemove(false);
    if (!folder.isValid()) throw AppException(QStringLiteral("не удалось создать временную папку"));
    const QString copy = QDir(folder.path()).filePath(QStringLiteral("qr_image.jpg"));
    const QString folderPath = folder.path();
    std::optional<std::vector<QString>> result;
    std::exception_ptr failure;
    // Failures in here are kept, not passed on, so the copy is deleted on one path. They are
    // logged and then end as "not found", not as a read error.
    try {
      if (!QFile::copy(*picked, copy)) throw AppException(QStringLiteral("не удалось скопировать изображение"));
      auto waiting = self->_clock.sleep(kAnalyseDelay);
      co_await std::move(waiting);
      // Throwing instead of returning leads through the deletion below; a plain co_return would
      // leave the copy on disk.
      if (!self) throw AppException(QStringLiteral("закрыто"));
      auto first = self->_ports.analyse(copy);
      result = co_await std::move(first);
      // The copy gave no code, so the picked file itself gets a second try.
      if ((!result || result->empty()) && self) {
        auto second = self->_ports.analyse(*picked);
        result = co_await std::move(second);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The copy goes in every case, the folder after it (a copy that cannot be deleted keeps it).
    if (QFile::remove(copy) || !QFileInfo::exists(copy)) QDir().rmdir(folderPath);
    if (failure)
      AppLogger::instance().w(QStringLiteral("QR scan: image analysis failed: ") +
                              exceptionString(failure, QStringLiteral("unknown error")));
    if (!self || self->_disposed) co_return;
    if (self->_ports.closeProgress) self->_ports.closeProgress();
    progressShown = false;
    // An empty first text counts as nothing found here, whereas onDetected() hands an empty text
    // on.
    if (result && !result->empty() && !result->front().isEmpty() && !self->_handled) {
      self->_handled = true;
      Q_EMIT self->changed();
      auto handing = _handleScan(self, result->front(), false);
      co_await std::move(handing);
      co_return;
    }
    if (self->_ports.warningToast) self->_ports.warningToast(QString::fromUtf8(kNotFound));
    if (self->_ports.startCamera) self->_ports.startCamera();
  } catch (...) {
    const QString text = scannerSheetFailureText();
    if (!self || self->_disposed) co_return;
    if (progressShown && self->_ports.closeProgress) self->_ports.closeProgress();
    if (self->_ports.errorToast) self->_ports.errorToast(QStringLiteral("Ошибка чтения изображения: ") + text);
    if (self->_ports.startCamera) self->_ports.startCamera();
  }
}

void QrScannerSheetController::dispose() {
  // Set first, so coroutines that resume later find it and leave without changing the state or
  // restarting the camera.
  _disposed = true;
  _zoomTimer->stop();
  if (_ports.stopCamera) _ports.stopCamera();
}

}  // namespace tamrix
