#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "desktop_clipboard": the local files on the clipboard (its text/uri-list),
// and readable copies of files in the program's private temporary folder, named
// "tamrix_<milliseconds>_<name>", owner-only and never executable.
class LinuxClipboardHost {
public:
  static constexpr const char* kChannel = "desktop_clipboard";
  // The clipboard's URL list; empty reads the system clipboard.
  using UrlSource = std::function<QList<QUrl>()>;

  explicit LinuxClipboardHost(HostChannel& channel, QString tempDir = {}, UrlSource urls = {});

  // The local file paths among `urls`, in order; none when there is none.
  static std::optional<QStringList> localFiles(const QList<QUrl>& urls);
  // A copy of `source` in `dir`; none when it cannot be read or written.
  static std::optional<QString> copyToTemp(const QString& source, const QString& dir, int64_t nowMs);
};

}  // namespace tamrix::platform
