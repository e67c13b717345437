#pragma once

#include "design/theme/app_theme_preset.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <optional>
#include <vector>

class QPainter;

namespace tamrix {

// The procedural painting drawn above the glass background's layers and below the content.
enum class ChatBackgroundOverlayKind { none, starfield, paper };

// What a theme preset's background pattern turns into: the background's three layer flags and an
// optional overlay with its colours.
struct ChatBackgroundConfig {
  bool showWaves = true;
  bool showGrid = true;
  bool showGlow = true;
  ChatBackgroundOverlayKind overlay = ChatBackgroundOverlayKind::none;
  QColor starColor = {};        // starfield: the many small stars
  QColor brightStarColor = {};  // starfield: every seventh star, larger
  QColor grainColor = {};       // paper grain
  bool operator==(const ChatBackgroundConfig&) const = default;
};

// The dots and ruled lines of an overlay for one size: the same size always gives the same ones.
struct ChatBackgroundOverlayGeometry {
  std::vector<QPointF> smallDots;
  std::vector<QPointF> brightDots;
  std::vector<double> lineYs;
};

class ChatBackgroundResolver {
public:
  ChatBackgroundResolver() = delete;

  // No preset resolves like `waves`; so does `plain`, which no preset names.
  static ChatBackgroundConfig resolve(const AppThemePresetData* preset);

  static ChatBackgroundOverlayGeometry starfieldGeometry(const QSizeF& size);
  static ChatBackgroundOverlayGeometry paperGrainGeometry(const QSizeF& size);
  // Paints the overlay of `config` over `size` from the origin; nothing without one.
  static void paintOverlay(QPainter& painter, const QSizeF& size, const ChatBackgroundConfig& config);
};

// The overlay painted once per size and colours, then drawn as a picture: scrolling and content
// changes above it never repaint it.
class ChatBackgroundOverlayCache {
public:
  const QImage& imageFor(const QSize& size, const ChatBackgroundConfig& config, qreal devicePixelRatio = 1.0);
  int paints() const { return _paints; }

private:
  QImage _image;
  QSize _size;
  qreal _ratio = 0;
  std::optional<ChatBackgroundConfig> _config;
  int _paints = 0;
};

}  // namespace tamrix
