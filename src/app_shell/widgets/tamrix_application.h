#pragma once

#include <QApplication>

namespace tamrix {

// The application object of a window's program instance. An exception that escapes an event
// handler of the window (painting, layout, input) goes to the installed `UiErrorHandler` instead of
// ending the program.
class TamrixApplication : public QApplication {
  Q_OBJECT
public:
  TamrixApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tamrix
