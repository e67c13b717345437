#pragma once

#include <QMainWindow>

class QStackedWidget;

namespace tamrix {

// The program's top-level window. Its centre is the stack of routed pages.
class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);

  QStackedWidget* pages() const { return _pages; }

Q_SIGNALS:
  void shown();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QStackedWidget* _pages;
  bool _announcedShown = false;
};

}  // namespace tamrix
