#pragma once

#include "platform/desktop/brightness.h"

#include <QObject>

namespace tamrix::platform {

// The brightness the desktop asks applications to use, and its changes.
class PlatformBrightness : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~PlatformBrightness() override = default;

  virtual Brightness brightness() const = 0;

Q_SIGNALS:
  void brightnessChanged();
};

}  // namespace tamrix::platform
