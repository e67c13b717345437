#pragma once

#include <QUrl>

namespace tamrix {

// Opens a web link for the user: in a view inside or beside the program when there is one, else
// in the desktop's default application.
class UrlOpener {
public:
  virtual ~UrlOpener() = default;

  // False when the link could not be shown that way (the desktop has no in-app view).
  virtual bool openInApp(const QUrl& url) = 0;
  virtual bool openExternal(const QUrl& url) = 0;
};

}  // namespace tamrix
