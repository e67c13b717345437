/*
 * Runs one capture session that feeds camera frames to listeners as images and records camera and
 * microphone to a file. Opening builds all the Qt Multimedia objects and waits until the camera is
 * active; recording needs that state and writes to a new file each time. Stopping waits for the
 * recorder and then checks the file on disk. Releasing takes everything down and is also the first
 * step of a new opening.
 */
#include "widgets/qt_video_circle_camera.h"

#include "core/errors/app_exception.h"

#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <qcorosignal.h>

namespace tamrix {
namespace {

// The resolution closest to 640 × 480 of the camera's formats: a circle is 240 px across.
QCameraFormat mediumFormat(const QCameraDevice& device) {
  // Scores a format by the sum of its width and height differences: 1280 x 720 scores 640 + 240 =
  // 880 and 320 x 240 scores 560, so the smaller wins. On a tie the first listed stays. A camera
  // without formats yields a null format, and the caller then leaves the camera's own choice.
  QCameraFormat best;
  int bestScore = std::numeric_limits<int>::max();
  for (const QCameraFormat& format : device.videoFormats()) {
    const QSize size = format.resolution();
    const int score = std::abs(size.width() - 640) + std::abs(size.height() - 480);
    if (score < bestScore) {
      bestScore = score;
      best = format;
    }
  }
  return best;
}

}  // namespace

QtVideoCircleCamera::QtVideoCircleCamera(QString tempDir, QObject* parent)
    : VideoCircleCamera(parent), _tempDir(std::move(tempDir)) {}

QtVideoCircleCamera::~QtVideoCircleCamera() { release(); }

std::vector<VideoCircleCamera::Device> QtVideoCircleCamera::cameras() {
  std::vector<Device> out;
  for (const QCameraDevice& device : QMediaDevices::videoInputs())
    out.push_back(Device{QString::fromUtf8(device.id()), device.description(),
                         device.position() == QCameraDevice::FrontFace});
  return out;
}

QCoro::Task<void> QtVideoCircleCamera::open(int index) {
  const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
  // Checked before the release, so a wrong index throws and leaves a camera that is already open
  // running.
  if (index < 0 || index >= devices.size()) throw AppException(QStringLiteral("camera not found"));
  release();
  const QCameraDevice device = devices[index];
  _session = std::make_unique<QMediaCaptureSession>();
  _camera = std::make_unique<QCamera>(device);
  const QCameraFormat format = mediumFormat(device);
  if (!format.isNull()) _camera->setCameraFormat(format);
  _audio = std::make_unique<QAudioInput>();
  _recorder = std::make_unique<QMediaRecorder>();
  _sink = std::make_unique<QVideoSink>();
  QMediaFormat media(QMediaFormat::MPEG4);
  media.setVideoCodec(QMediaFormat::VideoCodec::H264);
  media.setAudioCodec(QMediaFormat::AudioCodec::AAC);
  _recorder->setMediaFormat(media);
  _recorder->setQuality(QMediaRecorder::NormalQuality);
  _session->setCamera(_camera.get());
  _session->setAudioInput(_audio.get());
  _session->setRecorder(_recorder.get());
  _session->setVideoSink(_sink.get());
  connect(_sink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& video) {
    const QImage image = video.toImage();
    if (image.isNull()) return;
    // Stored before the signal, so a listener that asks for the preview size gets that of the
    // image it receives.
    _previewSize = image.size();
    Q_EMIT frame(image);
  });
  // The camera can be released during the wait below, which deletes it; the guarded pointer then
  // turns null and the final check throws.
  QPointer<QCamera> camera(_camera.get());
  camera->start();
  if (!camera->isActive()) {
    // Ends on the signal or after the timeout. Neither outcome is trusted by itself: the state is
    // read again afterwards.
    auto active = qCoro(camera.data(), &QCamera::activeChanged, kOpenTimeout);
    co_await std::move(active);
  }
  if (!camera || !camera->isActive()) throw AppException(QStringLiteral("camera did not start"));
}

bool QtVideoCircleCamera::isInitialized() const { return _camera && _camera->isActive(); }

void QtVideoCircleCamera::startRecording() {
  if (!isInitialized() || !_recorder) throw AppException(QStringLiteral("camera not ready"));
  QDir().mkpath(_tempDir);
  // The millisecond clock in the name keeps successive recordings apart.
  _target = QDir(_tempDir).filePath(QStringLiteral("camera_%1.mp4").arg(QDateTime::currentMSecsSinceEpoch()));
  _recorder->setOutputLocation(QUrl::fromLocalFile(_target));
  _recorder->record();
  if (_recorder->error() != QMediaRecorder::NoError) throw AppException(_recorder->errorString());
}

QCoro::Task<QString> QtVideoCircleCamera::stopRecording() {
  QPointer<QMediaRecorder> recorder(_recorder.get());
  if (!recorder) throw AppException(QStringLiteral("camera not ready"));
  // Copied before the wait, because a later recording would overwrite the field.
  const QString target = _target;
  recorder->stop();
  // The file is complete once the recorder stands stopped.
  if (recorder->recorderState() != QMediaRecorder::StoppedState) {
    auto stopped = qCoro(recorder.data(), &QMediaRecorder::recorderStateChanged, kStopTimeout);
    co_await std::move(stopped);
  }
  // The recorder may report a location other than the requested one, so its answer comes first;
  // the requested path serves when that is empty or the recorder is gone.
  QString written = recorder ? recorder->actualLocation().toLocalFile() : QString();
  if (written.isEmpty()) written = target;
  if (!QFileInfo(written).isFile() || QFileInfo(written).size() == 0)
    throw AppException(QStringLiteral("nothing was recorded"));
  co_return written;
}

// Stops the camera, detaches the parts from the session and only then deletes them, the session
// last, so that it never refers to a deleted part. The null tests allow repeated calls and a call
// before any opening.
void QtVideoCircleCamera::release() {
  if (_camera) _camera->stop();
  if (_session) {
    _session->setRecorder(nullptr);
    _session->setVideoSink(nullptr);
    _session->setCamera(nullptr);
    _session->setAudioInput(nullptr);
  }
  if (_sink) _sink->disconnect(this);
  _recorder.reset();
  _sink.reset();
  _audio.reset();
  _camera.reset();
  _session.reset();
}

}  // namespace tamrix
