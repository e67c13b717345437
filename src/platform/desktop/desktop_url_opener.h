#pragma once

#include "platform/desktop/url_opener.h"

namespace tamrix {

// The desktop's opener: no in-app browser view, so the first attempt always reports failure and
// the default application opens the link.
class DesktopUrlOpener : public UrlOpener {
public:
  bool openInApp(const QUrl& url) override;
  bool openExternal(const QUrl& url) override;

  // The process-wide opener.
  static DesktopUrlOpener& instance();
};

}  // namespace tamrix
