#pragma once

#include "design/theme/message_bubble_style.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"

#include <QRectF>
#include <QString>

#include <chrono>

class QPainter;

namespace tamrix {

struct BubbleDecoration;
struct GlassStyle;

// A voice message in its bubble: the round play button, the waveform with the played part, the
// status or time label and a small row of the lock, the sending time and, on own messages, the
// listened tick. Measured once per row state, painted from the geometry, hit-tested on the button.
class VoiceMessageBubble {
public:
  static constexpr double kButton = 36;
  static constexpr double kPad = 10;

  enum class Button { uploading, busy, error, pause, play, download };
  struct WaveformSize {
    double width = 0;
    int bars = 0;
    bool operator==(const WaveformSize&) const = default;
  };
  struct Corners {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    bool operator==(const Corners&) const = default;
  };
  // In the coordinates of the row's content box.
  struct Geometry {
    QSizeF size;
    QRectF button;
    QRectF waveform;
    int bars = 0;
    QRectF label;
    QString labelText;
    QRectF lock;
    QRectF time;
    QString timeText;
    QRectF tick;
    Button buttonContent = Button::download;
    // The upload's value, or none while it runs without one.
    std::optional<double> uploadValue;
    double progress = 0;
    bool playing = false;
    bool uploading = false;
    Corners corners;
  };

  // The waveform's room in a window `screenWidth` wide for a note of `duration`.
  static WaveformSize waveformSize(double screenWidth, std::chrono::milliseconds duration);
  // "02:05": two-digit minutes (modulo 60) and seconds.
  static QString formatDuration(std::chrono::milliseconds duration);
  static Corners corners(MessageBubbleStyle style, double cornerFactor, bool own);
  static bool isUploading(const VoiceBubbleState& state);
  static Button buttonContent(const VoiceBubbleState& state);
  static QString statusLabel(const VoiceBubbleState& state);
  // Whether a tap on the button goes to the player.
  static bool takesTap(const VoiceBubbleState& state);

  static Geometry measure(const MessageBubbleRow& row, double maxWidth, const GlassStyle& style,
                          MessageBubbleStyle bubbleStyle, double cornerFactor);
  // Paints into the content box at `origin` over `decoration` (its corners replaced by the bubble's).
  static void paint(QPainter& painter, const MessageBubbleRow& row, const Geometry& geometry, const QPointF& origin,
                    const GlassStyle& style, const BubbleDecoration& decoration, const QColor& text,
                    double drawnProgress, double pulse, double spin);
  // "Воспроизвести голосовое сообщение" and the like, for the play button's accessible node.
  static QString buttonName(const Geometry& geometry);
};

}  // namespace tamrix
