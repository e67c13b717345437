#pragma once

#include "features/splash/splash_ports.h"

#include <functional>

namespace tamrix {

// The server choice of the splash check over `ApiConfig`: the managed hosts' measurement, the
// active base URL and the built-in primary server. The server the user selected comes from
// `selectedServer` (the server-selection state), none when it is not set.
class ApiConfigServerSelection final : public SplashServerSelection {
public:
  explicit ApiConfigServerSelection(std::function<std::optional<QString>()> selectedServer = {})
      : _selectedServer(std::move(selectedServer)) {}

  QCoro::Task<void> selectBestServer() override;
  std::optional<QString> selectedServerUrl() const override;
  QString publicBaseUrl() const override;
  QString primaryBaseUrl() const override;

private:
  std::function<std::optional<QString>()> _selectedServer;
};

}  // namespace tamrix
