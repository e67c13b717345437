#pragma once

#include <QWidget>

#include <functional>

namespace tamrix {

// The `device_link` section of the split view: how to link a second device, with the scanner and
// the code generator one push away.
class DeviceLinkPane : public QWidget {
  Q_OBJECT
public:
  // `push`: pushes a route on top of the current one.
  explicit DeviceLinkPane(std::function<void(const QString&)> push, QWidget* parent = nullptr);
};

}  // namespace tamrix
