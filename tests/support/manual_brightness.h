#pragma once

#include "platform/desktop/platform_brightness.h"

namespace tamrix::testing {

// The desktop's brightness as a test sets it.
class ManualBrightness : public platform::PlatformBrightness {
public:
  explicit ManualBrightness(Brightness initial = Brightness::light) : _value(initial) {}
  Brightness brightness() const override { return _value; }
  void set(Brightness value) {
    if (value == _value) return;
    _value = value;
    Q_EMIT brightnessChanged();
  }

private:
  Brightness _value;
};

}  // namespace tamrix::testing
