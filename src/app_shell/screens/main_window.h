#pragma once

#include <QMainWindow>

class QStackedWidget;

namespace tamrix {

class GlassThemeHost;

// The program's top-level window. Its centre is the stack of routed pages, with the banner strip
// under it; the layers that lie over every route (toasts, call bars, dialogs) are children of
// `overlayHost`, above the stack whatever page it shows.
// That centre is the window's glass theme host: everything in the window paints in its style.
class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);

  QStackedWidget* pages() const { return _pages; }
  // A strip under the pages that takes the height it asks for (the in-app banners): the pages
  // give it that room, so nothing of theirs lies under it. One at most; a child of `overlayHost`.
  void setBannerStrip(QWidget* strip);
  QWidget* overlayHost() const;
  GlassThemeHost* themeHost() const { return _root; }

Q_SIGNALS:
  void shown();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  GlassThemeHost* _root;
  QStackedWidget* _pages;
  bool _announcedShown = false;
};

}  // namespace tamrix
