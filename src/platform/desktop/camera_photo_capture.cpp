/*
 * Takes one still by wiring a camera and an image capture into a session, waiting for readiness,
 * then for the picture, and saving it. Each wait is limited by kReadyTimeout, so the two together
 * can take up to 16 seconds. Failures are thrown, so a returned optional always holds a path.
 */
#include "platform/desktop/camera_photo_capture.h"

#include "core/errors/app_exception.h"
#include "platform/app_paths.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoroSignal>
#include <QImage>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>

#include <memory>

namespace tamrix::platform {

QCoro::Task<std::optional<QString>> CameraPhotoCapture::takePhoto() {
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) throw AppException(QStringLiteral("камера не найдена"));
  auto session = std::make_unique<QMediaCaptureSession>();
  auto camera = std::make_unique<QCamera>(device);
  auto capture = std::make_unique<QImageCapture>();
  capture->setQuality(QImageCapture::VeryHighQuality);
  session->setCamera(camera.get());
  session->setImageCapture(capture.get());
  camera->start();
  if (camera->error() != QCamera::NoError) throw AppException(camera->errorString());
  // The signal tells of changes only; waiting for it when the capture is ready already would run
  // into the timeout.
  if (!capture->isReadyForCapture()) {
    auto ready = qCoro(capture.get(), &QImageCapture::readyForCaptureChanged, kReadyTimeout);
    const std::optional<bool> answered = co_await std::move(ready);
    if (!answered || !*answered) throw AppException(QStringLiteral("камера не ответила"));
  }
  // The wait is set up before capture() so that a quick imageCaptured is not missed.
  auto captured = qCoro(capture.get(), &QImageCapture::imageCaptured, kReadyTimeout);
  capture->capture();
  const auto image = co_await std::move(captured);
  // Stopped before the result is checked, so a failed capture stops the camera too.
  camera->stop();
  if (!image)
    throw AppException(capture->errorString().isEmpty() ? QStringLiteral("снимок не получен") : capture->errorString());
  const QImage picture = std::get<1>(*image);
  const QString path = AppPaths::privateTempPath(QStringLiteral("photo-XXXXXX.jpg"));
  if (picture.isNull() || !picture.save(path, "JPEG", kJpegQuality))
    throw AppException(QStringLiteral("снимок не записан"));
  co_return path;
}

}  // namespace tamrix::platform
