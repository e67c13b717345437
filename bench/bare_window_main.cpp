// The floor of the start-up figures: a bare Qt Widgets window, started and measured as the
// program is (`bench/seeded-startup` reads the same "main window shown" line).
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {

class Window : public QWidget {
protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Expose && !_shown) {
      _shown = true;
      std::fprintf(stderr, "tamrix: main window shown\n");
      std::fflush(stderr);
    }
    return QWidget::event(e);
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
