#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "doc_thumbnail": a PNG that fits in the asked size, made off the main loop,
// of a picture (decoded scaled inside the codec) or of the first page of a PDF. Other documents
// get no thumbnail (the answer is nothing).
class LinuxDocThumbnailHost {
public:
  static constexpr const char* kChannel = "doc_thumbnail";

  explicit LinuxDocThumbnailHost(HostChannel& channel);

  // The PNG bytes for `path` within `box`; empty when there is none. Runs on the calling thread.
  static QByteArray render(const QString& path, const QSize& box);
};

}  // namespace tamrix::platform
