/*
 * Tells a tap from a hold and keeps the preview a hold opens. press() starts the timer; if it
 * fires before release() or cancel(), the hold either toggles the selection or shows a preview,
 * which then fades out when the press ends. Several previews can be fading beside the one shown,
 * and changed() is emitted when one appears, starts to fade or goes away.
 */
#include "features/conversation/widgets/hold_to_preview_state.h"

#include <algorithm>

namespace tamrix {

HoldToPreviewState::HoldToPreviewState(Clock& clock, Ports ports, QObject* parent)
    : QObject(parent), _clock(clock), _ports(std::move(ports)), _holdTimer(clock.createTimer(this)) {
  _holdTimer->setSingleShot(true);
  connect(_holdTimer, &ClockTimer::timeout, this, [this] {
    if (!_pressed) return;
    // Set before the selection branch too, so that releasing after a toggle is not also taken as a
    // tap.
    _recognised = true;
    if (_ports.selectionMode && _ports.selectionMode()) {
      if (_ports.toggleSelection) _ports.toggleSelection();
      return;
    }
    _show();
  });
}

HoldToPreviewState::~HoldToPreviewState() = default;

void HoldToPreviewState::press() {
  _pressed = true;
  _recognised = false;
  _holdTimer->start(kHold);
}

// Returns true only for a short press, which counts as a tap even if no tap port is set.
bool HoldToPreviewState::release() {
  if (!_pressed) return false;
  _pressed = false;
  _holdTimer->stop();
  if (!_recognised) {
    if (_ports.tap) _ports.tap();
    return true;
  }
  _dismiss();
  return false;
}

void HoldToPreviewState::cancel() {
  if (!_pressed) return;
  _pressed = false;
  _holdTimer->stop();
  _dismiss();
}

void HoldToPreviewState::dispose() {
  _pressed = false;
  _holdTimer->stop();
  // Noted before the lists are cleared, so changed() is emitted once, and only if there was a
  // preview.
  const bool had = _shown.has_value() || !_fading.empty();
  if (_shown) delete _shown->timer;
  for (Entry& e : _fading) delete e.timer;
  _shown.reset();
  _fading.clear();
  if (had) Q_EMIT changed();
}

// A closing preview counts down from the level it had reached, so one dismissed while still
// opening does not jump.
double HoldToPreviewState::_linear(const Entry& e) const {
  const double elapsed = double(_clock.monotonicMs() - e.startMs) / double(kFade.count());
  return e.closing ? std::clamp(e.from - elapsed, 0.0, 1.0) : std::clamp(elapsed, 0.0, 1.0);
}

void HoldToPreviewState::_show() {
  if (_shown) return;
  Entry e;
  e.id = _nextId++;
  e.startMs = _clock.monotonicMs();
  _shown = e;
  Q_EMIT changed();
}

void HoldToPreviewState::_dismiss() {
  if (!_shown) return;
  // Forgotten at once, so that a new hold can show a new preview while this one fades.
  Entry e = *_shown;
  _shown.reset();
  // Has to be read before closing and startMs change, since the level is computed from both.
  e.from = _linear(e);
  e.closing = true;
  e.startMs = _clock.monotonicMs();
  e.timer = _clock.createTimer(this);
  e.timer->setSingleShot(true);
  const int id = e.id;
  connect(e.timer, &ClockTimer::timeout, this, [this, id] {
    const auto it = std::find_if(_fading.begin(), _fading.end(), [id](const Entry& f) { return f.id == id; });
    if (it == _fading.end()) return;
    it->timer->deleteLater();
    _fading.erase(it);
    Q_EMIT changed();
  });
  // The fade lasts only as long as the level reached: half open takes half of kFade. Adding 0.999
  // rounds up to a whole millisecond, so the entry is not removed before its level gets to 0.
  e.timer->start(std::chrono::milliseconds(int64_t(e.from * double(kFade.count()) + 0.999)));
  _fading.push_back(e);
  Q_EMIT changed();
}

std::vector<HoldToPreviewState::Preview> HoldToPreviewState::previews() const {
  // Quick at first and slow at the end: a level of 0.5 is shown as 0.875.
  auto eased = [](double x) {
    const double inv = 1 - x;
    return 1 - inv * inv * inv;
  };
  std::vector<Preview> out;
  for (const Entry& e : _fading) out.push_back({e.id, eased(_linear(e)), true});
  if (_shown) out.push_back({_shown->id, eased(_linear(*_shown)), false});
  return out;
}

QSizeF HoldToPreviewState::fit(const QSizeF& natural, const QSizeF& window) {
  const QSizeF box(window.width() * kSizeShare, window.height() * kSizeShare);
  if (natural.isEmpty()) return box;
  // The smaller ratio keeps the proportions and may enlarge: 100 x 200 in a box of 400 x 400
  // becomes 200 x 400.
  const double scale = std::min(box.width() / natural.width(), box.height() / natural.height());
  return QSizeF(natural.width() * scale, natural.height() * scale);
}

}  // namespace tamrix
