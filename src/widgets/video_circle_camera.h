#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <vector>

namespace tamrix {

// The camera a video circle is recorded with, as the recorder overlay drives it: the cameras the
// platform lists, one of them opened with sound, its preview frames, a recording into a file and
// the release. The overlay owns one at a time.
class VideoCircleCamera : public QObject {
  Q_OBJECT
public:
  struct Device {
    QString id;
    QString name;
    bool frontFacing = false;
  };

  using QObject::QObject;
  ~VideoCircleCamera() override = default;

  virtual std::vector<Device> cameras() = 0;
  // Opens camera `index` of `cameras()` at a medium resolution with the microphone; throws
  // `AppException` when it cannot.
  virtual QCoro::Task<void> open(int index) = 0;
  virtual bool isInitialized() const = 0;
  // The size of the preview frames; empty while unknown.
  virtual QSize previewSize() const = 0;
  // Begins writing the recording; throws `AppException` when it cannot.
  virtual void startRecording() = 0;
  // Ends the recording once its file is complete; the file's path. Throws when nothing was written.
  virtual QCoro::Task<QString> stopRecording() = 0;
  virtual void release() = 0;

Q_SIGNALS:
  void frame(const QImage& image);
};

}  // namespace tamrix
