#pragma once

#include "widgets/video_circle_camera.h"

#include <QPointer>

#include <memory>

class QAudioInput;
class QCamera;
class QMediaCaptureSession;
class QMediaRecorder;
class QVideoSink;

namespace tamrix {

// The video circle camera over Qt Multimedia: `QCamera` and the default microphone in one capture
// session, the preview through a `QVideoSink`, and `QMediaRecorder` writing MPEG-4 (H.264 and AAC,
// normal quality) into the program's private temporary folder.
class QtVideoCircleCamera final : public VideoCircleCamera {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kOpenTimeout{8000};
  static constexpr std::chrono::milliseconds kStopTimeout{8000};

  explicit QtVideoCircleCamera(QString tempDir, QObject* parent = nullptr);
  ~QtVideoCircleCamera() override;

  std::vector<Device> cameras() override;
  QCoro::Task<void> open(int index) override;
  bool isInitialized() const override;
  QSize previewSize() const override { return _previewSize; }
  void startRecording() override;
  QCoro::Task<QString> stopRecording() override;
  void release() override;

private:
  QString _tempDir;
  QString _target;
  std::unique_ptr<QMediaCaptureSession> _session;
  std::unique_ptr<QCamera> _camera;
  std::unique_ptr<QAudioInput> _audio;
  std::unique_ptr<QMediaRecorder> _recorder;
  std::unique_ptr<QVideoSink> _sink;
  QSize _previewSize;
};

}  // namespace tamrix
