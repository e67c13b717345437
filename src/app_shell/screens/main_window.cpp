/*
 * Lays the routed pages in row 0 of a grid and, once `setBannerStrip` is called, the strip in row
 * 1. It also reports each paint to the frame scheduler and announces the first show.
 */
#include "app_shell/screens/main_window.h"

#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"

#include <QGridLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>

namespace tamrix {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), _root(new GlassThemeHost(GlassStyle::darkStyle(), this)), _pages(new QStackedWidget(_root)) {
  auto* layout = new QGridLayout(_root);
  layout->setContentsMargins(0, 0, 0, 0);
  // The banner strip lies against the pages: a gap would show the bare window between them.
  layout->setSpacing(0);
  layout->addWidget(_pages, 0, 0);
  setWindowTitle(QStringLiteral("Tamrix"));
  setMinimumSize(480, 560);
  resize(1200, 800);
  setCentralWidget(_root);
  FrameScheduler::instance().setFrameSourceAttached(true);
}

QWidget* MainWindow::overlayHost() const { return _root; }

void MainWindow::setBannerStrip(QWidget* strip) {
  auto* grid = static_cast<QGridLayout*>(_root->layout());
  // `setParent` hides a widget, so a strip already under `_root` is left as it is.
  if (strip->parentWidget() != _root) strip->setParent(_root);
  grid->addWidget(strip, 1, 0);
  grid->setRowStretch(0, 1);
  grid->setRowStretch(1, 0);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!_announcedShown) {
    _announcedShown = true;
    // The zero timer emits `shown` from the event loop, after this handler has returned; the flag
    // keeps a later hide and show from repeating it.
    QTimer::singleShot(0, this, &MainWindow::shown);
  }
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  FrameScheduler::instance().frameRendered();
}

}  // namespace tamrix
