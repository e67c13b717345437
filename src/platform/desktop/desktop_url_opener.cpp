/*
 * Hands links to the desktop through QDesktopServices, from one shared opener built on the first
 * instance() call.
 */
#include "platform/desktop/desktop_url_opener.h"

#include <QDesktopServices>

namespace tamrix {

bool DesktopUrlOpener::openInApp(const QUrl&) { return false; }

bool DesktopUrlOpener::openExternal(const QUrl& url) { return QDesktopServices::openUrl(url); }

DesktopUrlOpener& DesktopUrlOpener::instance() {
  static DesktopUrlOpener opener;
  return opener;
}

}  // namespace tamrix
