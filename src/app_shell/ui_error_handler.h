#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// The handler of errors that escape the window's event handlers (painting, layout, input). Text
// that a view could not draw because it held a broken UTF-16 surrogate is only warned about; every
// other error is shown on the console and logged as fatal. Never throws.
class UiErrorHandler {
public:
  static constexpr int kSurrogateExcerpt = 200;

  // `present` is the standard console presentation (the error dump on standard error).
  explicit UiErrorHandler(std::function<void(const QString& text, const std::optional<QString>& stack)> present = {});

  void handle(const QString& errorText, const std::optional<QString>& stackTrace = std::nullopt) const;

  // The process-wide handler that the application's event dispatch calls.
  static UiErrorHandler& installed();
  static void install(UiErrorHandler handler);
  static bool isInstalled();

private:
  std::function<void(const QString&, const std::optional<QString>&)> _present;
};

}  // namespace tamrix
