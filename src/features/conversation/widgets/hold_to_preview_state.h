#pragma once

#include "core/clock.h"

#include <QObject>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The press-and-hold peek of a media item on the program's clock. A press held 500 ms shows the
// preview, which grows in over 220 ms and stays while the press lasts, moves included; letting go
// fades it out over 220 ms from where it stands, and a new hold during that fade starts a new
// preview at once while the old one finishes. A short tap runs only the tap action. In selection
// mode the hold toggles the selection and never previews. Disposal removes a shown preview at once.
class HoldToPreviewState : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kHold{500};
  static constexpr std::chrono::milliseconds kFade{220};
  static constexpr double kSizeShare = 0.85;

  struct Ports {
    std::function<void()> tap;
    std::function<bool()> selectionMode;
    std::function<void()> toggleSelection;
  };

  HoldToPreviewState(Clock& clock, Ports ports, QObject* parent = nullptr);
  ~HoldToPreviewState() override;

  void press();
  // While messages are being selected a hold is the selection's press.
  bool selectionMode() const { return _ports.selectionMode && _ports.selectionMode(); }
  // True when it was a short tap (the tap action ran); false after a recognised hold.
  bool release();
  // The gesture was taken away before it ended (the list scrolled).
  void cancel();
  void dispose();

  // One drawn preview: the shown one, or one fading out.
  struct Preview {
    int id = 0;
    double progress = 0;  // eased out cubically, 0..1
    bool closing = false;
  };
  std::vector<Preview> previews() const;

  // The preview of a picture of `natural` size fitted into 85 % of the window either way.
  static QSizeF fit(const QSizeF& natural, const QSizeF& window);

Q_SIGNALS:
  void changed();

private:
  struct Entry {
    int id = 0;
    int64_t startMs = 0;
    double from = 0;  // closing: the linear value it fades back from
    bool closing = false;
    ClockTimer* timer = nullptr;
  };
  double _linear(const Entry& e) const;
  void _show();
  void _dismiss();

  Clock& _clock;
  Ports _ports;
  ClockTimer* _holdTimer = nullptr;
  bool _pressed = false;
  bool _recognised = false;
  std::optional<Entry> _shown;
  std::vector<Entry> _fading;
  int _nextId = 1;
};

}  // namespace tamrix
