#pragma once

#include "core/clock.h"
#include "features/conversation/widgets/hold_to_preview_state.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tamrix {

// The peek of a held media item, over the whole window and ignoring the pointer (the hold goes on
// reaching the list): the window dims to black at 55 % × t and the preview grows into its centre,
// clipped to 16 px corners, at most 85 % of the window either way, scaled 0.85 + 0.15 × t and drawn
// at opacity t, where t is each preview's eased progress. A preview fading out is drawn until it
// has gone; one shown anew during that fade is drawn over it.
class HoldToPreviewOverlay : public QWidget {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kFrame{16};

  // What one preview shows: a picture (an image's own, or a drawn file card).
  struct Content {
    QImage picture;
  };

  HoldToPreviewOverlay(QWidget* window, HoldToPreviewState& state, Clock& clock);

  // The content of the preview the state shows next; kept for that preview's life.
  void setNextContent(Content content) { _next = std::move(content); }
  // Where a preview of `natural` size is drawn at progress `t` in this window.
  QRectF previewRect(const QSizeF& natural, double t) const;
  // The shown preview's box at its current progress; empty while none is shown.
  QRectF shownPreviewRect() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _sync();

  QPointer<HoldToPreviewState> _state;
  Clock& _clock;
  ClockTimer* _frame = nullptr;
  std::optional<Content> _next;
  QHash<int, Content> _contents;
};

}  // namespace tamrix
