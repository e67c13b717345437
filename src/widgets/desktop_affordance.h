#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace tamrix {

// Gives a tappable element the pointing-hand cursor and, when the tooltip has more than blanks, a
// hover tooltip with the trimmed text. Only on desktop platforms; elsewhere the element stays as it is.
class DesktopAffordance {
public:
  enum class Platform { macOS, windows, linuxDesktop, android, iOS, fuchsia };

  static Platform currentPlatform();
  static bool isDesktop(Platform platform);
  // The tooltip to show: the trimmed text, none when nothing remains.
  static std::optional<QString> tooltipText(const QString& tooltip);

  // Decorates `child` and returns it.
  static QWidget* apply(QWidget* child, const QString& tooltip, Platform platform = currentPlatform());
};

}  // namespace tamrix
