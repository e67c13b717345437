#include "app_shell/widgets/tamrix_application.h"

#include "app_shell/ui_error_handler.h"
#include "core/errors/app_exception.h"

namespace tamrix {

TamrixApplication::TamrixApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TamrixApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const AppException& error) {
    UiErrorHandler::installed().handle(error.toString());
  } catch (const std::exception& error) {
    UiErrorHandler::installed().handle(QString::fromUtf8(error.what()));
  } catch (...) {
    UiErrorHandler::installed().handle(QStringLiteral("unknown error"));
  }
  return false;
}

}  // namespace tamrix
