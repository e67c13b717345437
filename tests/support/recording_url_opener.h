#pragma once

#include "platform/desktop/url_opener.h"

#include <QList>
#include <QUrl>

namespace tamrix::testing {

// Keeps every link it is asked to open, and answers as told.
class RecordingUrlOpener : public UrlOpener {
public:
  bool inAppWorks = false;
  bool externalWorks = true;
  QList<QUrl> inApp;
  QList<QUrl> external;

  bool openInApp(const QUrl& url) override {
    inApp.append(url);
    return inAppWorks;
  }
  bool openExternal(const QUrl& url) override {
    external.append(url);
    return externalWorks;
  }
};

}  // namespace tamrix::testing
