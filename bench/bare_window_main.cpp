// The floor of the start-up figures: a bare Qt Widgets window, started and measured as the
// program is (`bench/seeded-startup` reads the same "main window shown" line).
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Announces itself on the turn after its first show event, as the program's main window does.
class Window : public QWidget {
protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (_shown) return;
    _shown = true;
    QTimer::singleShot(0, this, [] {
      std::fprintf(stderr, "tamrix: main window shown\n");
      std::fflush(stderr);
    });
  }

private:
  bool _shown = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.resize(1100, 760);
  window.show();
  return app.exec();
}
