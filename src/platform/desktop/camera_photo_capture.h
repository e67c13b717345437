#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix::platform {

// One photo from the default camera: started, captured and written as a JPEG of quality 85 to
// the program's private temporary folder. Throws `AppException` with the reason when there is no
// camera or it does not answer in time; Linux grants the camera without asking.
class CameraPhotoCapture {
public:
  static constexpr int kJpegQuality = 85;
  static constexpr std::chrono::milliseconds kReadyTimeout{8000};

  CameraPhotoCapture() = delete;

  static QCoro::Task<std::optional<QString>> takePhoto();
};

}  // namespace tamrix::platform
