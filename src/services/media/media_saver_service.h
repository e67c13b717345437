#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
}

// Hands a file to the user through the host's "file_handler" channel: a copy in Downloads, a copy
// where the user chooses, the file shown in the file manager; or opens it with its default
// application. No failure reaches the caller: each is logged and answered with none or false.
class MediaSaverService {
public:
  static constexpr const char* kChannel = "file_handler";
  // How a file is opened with its default application: false with a message when it could not.
  using Opener = std::function<bool(const QString& path, QString* message)>;

  MediaSaverService() = delete;

  static QCoro::Task<std::optional<QString>> saveToDownloads(platform::HostChannel& host, QString fileName,
                                                             QString sourcePath);
  // The host's own answer to "saveToDownloads" (true, or the saved path as text), so the caller can
  // tell the two apart; null on any failure (logged).
  static QCoro::Task<Json> saveToDownloadsAnswer(platform::HostChannel& host, QString fileName, QString sourcePath);
  static QCoro::Task<std::optional<QString>> saveFileAs(platform::HostChannel& host, QString fileName,
                                                        QString sourcePath);
  static QCoro::Task<bool> revealInFinder(platform::HostChannel& host, QString path);
  static QCoro::Task<void> openFile(QString path);

  // The desktop's own opener unless set (tests).
  static void setOpener(Opener opener);
};

}  // namespace tamrix
