#include "features/onboarding/slot_machine_reels.h"

#include "core/clock.h"

#include <QRandomGenerator>

#include <algorithm>

namespace tamrix {

SlotMachineReels::SlotMachineReels(Clock& clock, std::optional<QString> id, RandomDraw random, QObject* parent)
    : QObject(parent), _clock(clock), _id(std::move(id)), _random(std::move(random)) {
  if (!_random) _random = [](int bound) { return static_cast<int>(QRandomGenerator::global()->bounded(bound)); };
  _chars.fill(QLatin1Char('A'));
  _startSpinning();
}

SlotMachineReels::~SlotMachineReels() { close(); }

void SlotMachineReels::_startSpinning() {
  for (int i = 0; i < kReelCount; ++i) {
    ClockTimer* timer = _clock.createTimer(this);
    timer->setSingleShot(false);
    connect(timer, &ClockTimer::timeout, this, [this, i] {
      // A tick already due when the reel locked must not change it.
      if (_closed || _locked[i]) return;
      _chars[i] = kAlphabet.at(std::clamp(_random(int(kAlphabet.size())), 0, int(kAlphabet.size()) - 1));
      Q_EMIT changed();
    });
    timer->start(std::chrono::milliseconds(spinPeriodMs(i)));
    _spin[i] = timer;
  }
}

void SlotMachineReels::setId(const std::optional<QString>& id) {
  const bool arrived = !_id.has_value() && id.has_value();
  _id = id;
  if (arrived && !_closed) _startStopping(*id);
}

void SlotMachineReels::_startStopping(const QString& id) {
  if (id.size() != kReelCount) return;  // a malformed id keeps the reels spinning
  for (int i = 0; i < kReelCount; ++i) {
    ClockTimer* timer = _clock.createTimer(this);
    timer->setSingleShot(true);
    const QChar c = id.at(i);
    connect(timer, &ClockTimer::timeout, this, [this, i, c] { _stopReel(i, c); });
    timer->start(std::chrono::milliseconds(stopDelayMs(i)));
    _stop[i] = timer;
  }
}

void SlotMachineReels::_stopReel(int reel, QChar character) {
  if (_closed) return;
  if (_spin[reel]) {
    _spin[reel]->stop();
    _spin[reel]->deleteLater();
    _spin[reel] = nullptr;
  }
  if (_stop[reel]) {
    _stop[reel]->deleteLater();
    _stop[reel] = nullptr;
  }
  _locked[reel] = true;
  _chars[reel] = character;
  Q_EMIT changed();
  if (std::all_of(_locked.begin(), _locked.end(), [](bool b) { return b; }) && !_allStopped) {
    _allStopped = true;
    Q_EMIT completed();
  }
}

void SlotMachineReels::close() {
  _closed = true;
  for (auto* list : {&_spin, &_stop}) {
    for (ClockTimer*& timer : *list) {
      if (!timer) continue;
      timer->stop();
      timer->deleteLater();
      timer = nullptr;
    }
  }
}

QString SlotMachineReels::shownText() const {
  QString text;
  for (QChar c : _chars) text.append(c);
  return text;
}

int SlotMachineReels::pendingTimerCount() const {
  int n = 0;
  for (const auto* list : {&_spin, &_stop})
    for (ClockTimer* timer : *list)
      if (timer && timer->isActive()) ++n;
  return n;
}

SlotVisualMetrics SlotMachineReels::resolveSlotMetrics(double availableWidth) {
  const double available = std::max(availableWidth - 32.0, 140.0);
  SlotVisualMetrics m;
  m.slotWidth = std::clamp((available - 48.0) / 6.0, 20.0, 44.0);
  m.slotHeight = std::clamp(1.36 * m.slotWidth, 30.0, 60.0);
  m.fontSize = std::clamp(0.72 * m.slotWidth, 14.0, 32.0);
  m.horizontalMargin = 4;
  return m;
}

}  // namespace tamrix
