#pragma once

#include "core/errors/app_exception.h"
#include "platform/process/window_launcher.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace tamrix::testing {

// Records each window asked for; `failure` makes the start fail.
class RecordingWindowLauncher final : public platform::WindowLauncher {
public:
  std::optional<QString> failure;
  std::vector<QStringList> started;
  void openWindow(const QString& argument) override {
    if (failure) throw AppException(*failure);
    started.push_back(argumentsFor(argument));
  }
};

}  // namespace tamrix::testing
