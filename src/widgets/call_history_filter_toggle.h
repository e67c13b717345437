#pragma once

#include <QAbstractButton>

#include <functional>

namespace tamrix {

// The missed-only switch of the call history: a pill with a history icon (and a red badge with
// the unviewed missed-call count) while all calls show, a red missed-call look while only missed
// ones do. A tap reports the opposite of the flag it was given.
class CallHistoryFilterToggle : public QAbstractButton {
  Q_OBJECT
public:
  CallHistoryFilterToggle(bool missedOnly, int missedCount, std::function<void(bool)> onChanged,
                          QWidget* parent = nullptr);

  bool missedOnly() const { return _missedOnly; }
  int missedCount() const { return _missedCount; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool _missedOnly;
  int _missedCount;
  std::function<void(bool)> _onChanged;
};

}  // namespace tamrix
