/*
 * Sorts escaped UI errors into a logged warning or a console dump with a fatal log entry, and
 * holds the one handler the process uses. That handler is created on first use unless one was
 * installed before.
 */
#include "app_shell/ui_error_handler.h"

#include "logging/logger.h"

namespace tamrix {
namespace {

void presentOnConsole(const QString& text, const std::optional<QString>& stack) {
  AppLogger::instance().console(QStringLiteral("══╡ EXCEPTION CAUGHT BY THE WINDOW ╞══\n") + text);
  if (stack && !stack->isEmpty()) AppLogger::instance().console(*stack);
}

std::optional<UiErrorHandler>& installedHandler() {
  // A function-local static is built on the first call, so it does not depend on the
  // initialisation order of other globals.
  static std::optional<UiErrorHandler> handler;
  return handler;
}

}  // namespace

UiErrorHandler::UiErrorHandler(std::function<void(const QString&, const std::optional<QString>&)> present)
    : _present(present ? std::move(present) : presentOnConsole) {}

void UiErrorHandler::handle(const QString& errorText, const std::optional<QString>& stackTrace) const {
  try {
    // Recognised by its text alone; the warning line carries at most the first 200 characters,
    // while the full text goes along as the error.
    if (errorText.contains(QLatin1String("string is not well-formed UTF-16"))) {
      AppLogger::instance().w(QStringLiteral("⚠️ UTF-16 surrogate в Text(): ") + errorText.left(kSurrogateExcerpt),
                              std::nullopt, errorText);
      return;
    }
    _present(errorText, stackTrace);
    AppLogger::instance().fatal(QStringLiteral("💥 UI error: ") + errorText, errorText, stackTrace);
  } catch (...) {
    // A handler that fails on its own logging must not take the window down with it.
  }
}

UiErrorHandler& UiErrorHandler::installed() {
  // Asking for the handler installs the default one, so isInstalled is true from then on.
  auto& handler = installedHandler();
  if (!handler) handler.emplace();
  return *handler;
}

void UiErrorHandler::install(UiErrorHandler handler) { installedHandler() = std::move(handler); }

bool UiErrorHandler::isInstalled() { return installedHandler().has_value(); }

}  // namespace tamrix
