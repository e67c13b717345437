#pragma once

#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include <QFlags>
#include <QHash>
#include <QMap>
#include <QPointF>

#include <optional>
#include <utility>

class QPainter;

namespace tamrix {

struct GlassStyle;

// A row's moving parts at one frame, kept by the list per stable id.
struct BubblePaintFrame {
  double highlight = 1;  // 0..1 of the 300 ms fade-in
  double spin = 0;       // spinner turn 0..1
  double readColor = 1;  // 0..1 of the read mark's colour run
  double bob = 0;        // 0..1..0 of the reactions' 2400 ms bob
  // The status swap: the icon before the change fades out while the new one slides in.
  std::optional<MessageDisplayStatus> previousStatus;
  double swap = 1;
  // Each reaction glyph's phase by emoji, fixed by the seed key it was first shown with.
  QHash<QString, double> glyphPhases;
  // A progress circle turns in the body (a text decrypting, a busy bot button): the body is
  // painted live, never kept as a picture.
  bool bodySpins = false;
  // Bot buttons whose fill is on its way between rest (0) and pressed (1), by (row, column); a
  // button not listed stands at its own state.
  QMap<std::pair<int, int>, double> buttonFill;
  // The preview card's ink ripple while it shows: where it spreads from (in the content box), how
  // far it has spread and how strong it still is (0..1).
  struct Ripple {
    QPointF centre;
    double radius = 0;
    double opacity = 0;
    bool operator==(const Ripple&) const = default;
  };
  std::optional<Ripple> cardRipple;
  // A voice row's waveform as drawn now: the progress on its way and the pulse while it plays.
  double voiceProgress = 0;
  double voicePulse = 0;
  bool voiceMoves = false;
};

// Paints one measured row: highlight, avatar, reply preview, forward header, the kind content
// over the shared decoration, the "Показать в чате" pill, the footer and the reactions. No I/O,
// parsing or measuring: everything comes from the geometry.
class MessageBubblePainter {
public:
  // A row is painted in three layers, in this order: the body (everything but what follows), the
  // delivery status with the lock after it, and the reactions over both.
  enum class Part { body = 1, status = 2, reactions = 4 };
  Q_DECLARE_FLAGS(Parts, Part)
  static constexpr Parts kAllParts = Parts(Part::body) | Part::status | Part::reactions;

  static void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry,
                    const GlassStyle& style, const BubbleAppearance& appearance,
                    const BubblePaintFrame& frame = BubblePaintFrame(), Parts parts = kAllParts);

  // Whether a layer looks the same in every later frame, so that it can be painted once and kept:
  // the body while no highlight fades in, no button fill runs and no ripple shows; the status while no spinner turns,
  // no swap and no read colour runs.
  static bool bodyAtRest(const MessageBubbleRow& row, const BubblePaintFrame& frame);
  static bool statusAtRest(const MessageBubbleGeometry& geometry, const BubblePaintFrame& frame);

  // The glyph phase of a reaction seed key, 0..2π, stable while the program runs.
  static double glyphPhase(const QString& seedKey);

private:
  static void _paintBody(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry,
                         const GlassStyle& style, const BubbleAppearance& appearance, const BubblePaintFrame& frame);
  static void _paintStatus(QPainter& painter, const MessageBubbleGeometry& geometry, const GlassStyle& style,
                           const BubblePaintFrame& frame);
  static void _paintReactions(QPainter& painter, const MessageBubbleGeometry& geometry, const GlassStyle& style,
                              const BubblePaintFrame& frame);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MessageBubblePainter::Parts)

}  // namespace tamrix
