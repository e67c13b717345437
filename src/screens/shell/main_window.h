#pragma once

#include <QMainWindow>

class QStackedWidget;

namespace tamrix {

class GlassThemeHost;

// The program's top-level window. Its centre is the stack of routed pages; the layers that lie over
// every route (banners, toasts) are children of `overlayHost`, above the stack whatever page it shows.
// That centre is the window's glass theme host: everything in the window paints in its style.
class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);

  QStackedWidget* pages() const { return _pages; }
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
