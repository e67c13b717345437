#include "features/splash/api_config_server_selection.h"

#include "config/api_config.h"
#include "config/app_config.h"

namespace tamrix {

QCoro::Task<void> ApiConfigServerSelection::selectBestServer() {
  // A run pinned to one server keeps it: there is nothing to choose, so nothing to wait for.
  if (AppConfig::serverUrlOverride()) co_return;
  const std::optional<QString> chosen = co_await ApiConfig::selectBestServer();
  Q_UNUSED(chosen);
}

std::optional<QString> ApiConfigServerSelection::selectedServerUrl() const {
  if (!_selectedServer) return std::nullopt;
  std::optional<QString> url = _selectedServer();
  if (url && url->trimmed().isEmpty()) return std::nullopt;
  return url;
}

QString ApiConfigServerSelection::publicBaseUrl() const { return ApiConfig::publicBaseUrl(); }

QString ApiConfigServerSelection::primaryBaseUrl() const { return AppConfig::apiBaseUrl(); }

}  // namespace tamrix
