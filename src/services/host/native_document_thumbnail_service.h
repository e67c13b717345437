#pragma once

#include "core/single_flight.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSizeF>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
}

// PNG thumbnails of local documents from the host's "doc_thumbnail" channel, kept on disk as
// `<sha256(path|WxH)>.png` in the program's own cache folder (not the shared temporary folder,
// where another user could plant a file under a predictable name). Concurrent requests for one
// path and size share one host call; a thumbnail found on disk is not asked for again.
class NativeDocumentThumbnailService {
public:
  static constexpr const char* kChannel = "doc_thumbnail";
  static constexpr const char* kFolder = "doc_thumbnails";

  // `cacheRoot`: the program's cache folder; thumbnails go to `<cacheRoot>/doc_thumbnails`.
  NativeDocumentThumbnailService(platform::HostChannel& host, QString cacheRoot);

  // PNG bytes, or none (an empty or missing path, a host without an answer). A cache folder that
  // cannot be made fails towards every caller of that key.
  QCoro::Task<std::optional<QByteArray>> generate(QString path, QSizeF size);

  static QString cacheKey(const QString& path, int width, int height);
  QString cacheDir() const { return _cacheDir; }
  bool inProgress() const { return !_inFlight.empty(); }

private:
  using Flight = SingleFlight<std::optional<QByteArray>>;
  static QCoro::Task<std::optional<QByteArray>> _generation(platform::HostChannel* host, QString dir, QString path,
                                                            QString key, int width, int height);

  platform::HostChannel& _host;
  QString _cacheDir;
  std::map<QString, std::shared_ptr<Flight>> _inFlight;
};

}  // namespace tamrix
