#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

namespace tamrix {

namespace platform {
class HostChannel;
}

// Sharing a file and opening it with its default application through the host's "file_handler"
// channel: true only when the host answers true; an empty path asks nothing, and no failure
// reaches the caller.
class NativeDocumentActionsService {
public:
  explicit NativeDocumentActionsService(platform::HostChannel& host) : _host(host) {}

  QCoro::Task<bool> shareFile(QString path);
  QCoro::Task<bool> openWithDefault(QString path);

  // One host question answered with a truth value, by the rules above.
  static QCoro::Task<bool> ask(platform::HostChannel& host, QString channel, QString method, QVariantMap arguments);

private:
  platform::HostChannel& _host;
};

// The host's Quick Look preview of a file over "quick_look" (on Linux the default application,
// never for a file that would run), by the same rules; the title is always sent.
class NativeQuickLookService {
public:
  explicit NativeQuickLookService(platform::HostChannel& host) : _host(host) {}
  QCoro::Task<bool> preview(QString path, QString title);

private:
  platform::HostChannel& _host;
};

}  // namespace tamrix
