/*
 * Connects a server selection screen to a ServerProvider. Routing mode, hosts and the selected
 * server are read from the provider at each call and not cached here; only the URL editor's state
 * lives in this object. The editor reports through editorChanged, the rest through changed, and
 * since texts and rows depend on the current mode, a view has to read them again after changed.
 * Typed text goes through setUrlText, which validates it, before submitUrl hands it to the
 * provider.
 */
#include "features/settings/server_select_controller.h"

#include "config/api_config.h"

#include <QUrl>

namespace tamrix {

ServerSelectController::ServerSelectController(ServerProvider& servers, QObject* parent)
    : QObject(parent), _servers(servers) {
  // Signal to signal: a provider change is passed on as this object's own, so a view needs no
  // connection to the provider.
  connect(&_servers, &ServerProvider::changed, this, &ServerSelectController::changed);
}

std::optional<QString> ServerSelectController::validateUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  // An empty field is not an error, so no message appears before typing; canSetUrl has its own
  // emptiness check that keeps it from being submitted.
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Text without a scheme stops here, and so does localhost:8080, where the part before the colon
  // is read as the scheme.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QStringLiteral("URL должен начинаться с http:// или https://");
  // The loopback rule below needs a host to judge, so a missing one gets its own message first.
  if (url.host().isEmpty()) return QStringLiteral("Не указан host");
  // The provider refuses plain http to anything but this machine; say so before it is tried.
  if (scheme == QLatin1String("http") && !ApiConfig::isLoopbackHost(url.host().toLower()))
    return QStringLiteral("http:// разрешён только для локального сервера");
  return std::nullopt;
}

QString ServerSelectController::modeDescription() const {
  const ServerHostSettings& hosts = ApiConfig::hosts();
  switch (mode()) {
    case NetworkRoutingMode::fullAuto:
      // section keeps the part before the first dot, so a secondary host eu.example.org would
      // appear as eu.
      return hosts.primaryHost + QStringLiteral(" держится как primary, ") + hosts.secondaryHost.section('.', 0, 0) +
             QStringLiteral(" переключается только при устойчиво лучших метриках.");
    case NetworkRoutingMode::prioritized:
      return QStringLiteral("Стартуем с выбранного приоритетного сервера, но fallback остаётся активным.");
    case NetworkRoutingMode::locked:
      return QStringLiteral("Жесткая фиксация одного сервера без автоматического fallback.");
  }
  return {};
}

QString ServerSelectController::serversHint() const {
  switch (mode()) {
    case NetworkRoutingMode::fullAuto:
      return QStringLiteral("Auto-режим использует метрики и primary-bias на ") + ApiConfig::hosts().primaryHost;
    case NetworkRoutingMode::prioritized:
      return QStringLiteral("Выберите приоритетный сервер (fallback сохраняется)");
    case NetworkRoutingMode::locked:
      return QStringLiteral("Выберите сервер для жесткой фиксации (fallback отключен)");
  }
  return {};
}

std::vector<ManagedServerRow> ServerSelectController::rows() const {
  const ServerHostSettings& hosts = ApiConfig::hosts();
  const std::pair<ManagedServerRole, std::pair<QString, QString>> entries[] = {
      {ManagedServerRole::primary, {hosts.primaryHost, QStringLiteral("Primary (основной канал)")}},
      {ManagedServerRole::secondary,
       {hosts.secondaryHost, QStringLiteral("Secondary (переключение по метрикам/ошибкам)")}},
      {ManagedServerRole::ipFallback, {hosts.ipFallbackHost, QStringLiteral("Direct duplicate server")}},
  };
  const NetworkRoutingMode current = mode();
  // The preferred and locked hosts are separate provider values, so the checked radio follows the
  // mode; Full Auto has no chosen host.
  const QString chosen = current == NetworkRoutingMode::prioritized ? _servers.preferredHost()
                         : current == NetworkRoutingMode::locked    ? _servers.lockedHost()
                                                                    : QString();
  std::vector<ManagedServerRow> rows;
  for (const auto& [role, texts] : entries) {
    ManagedServerRow row;
    row.role = role;
    row.host = texts.first;
    row.subtitle = texts.second;
    row.enabled = _servers.isHostEnabled(row.host);
    row.showsRadio = current != NetworkRoutingMode::fullAuto;
    // The showsRadio test keeps Full Auto from marking a row, whatever its host is.
    row.radioChecked = row.showsRadio && chosen == row.host;
    rows.push_back(row);
  }
  return rows;
}

std::optional<QString> ServerSelectController::statusText() const {
  const std::optional<QString> selected = _servers.selectedServer();
  if (!selected) return std::nullopt;
  return QStringLiteral("Режим: ") + routingModeLabel(mode()) + QStringLiteral("\nEndpoint: ") + *selected;
}

void ServerSelectController::chooseMode(NetworkRoutingMode mode) { _servers.setRoutingMode(mode); }

void ServerSelectController::selectRow(const QString& host) {
  if (!_servers.isHostEnabled(host)) return;
  switch (mode()) {
    case NetworkRoutingMode::fullAuto:
      return;
    case NetworkRoutingMode::prioritized:
      _servers.setPreferredHost(host);
      return;
    case NetworkRoutingMode::locked:
      _servers.setLockedHost(host);
      return;
  }
}

void ServerSelectController::setHostEnabled(const QString& host, bool enabled) {
  _servers.setHostEnabled(host, enabled);
  // A refused change (the last enabled host) still redraws, so its switch springs back.
  Q_EMIT changed();
}

void ServerSelectController::showEditor() {
  if (_editorShown) return;
  _editorShown = true;
  Q_EMIT editorChanged();
}

void ServerSelectController::closeEditor() {
  _editorShown = false;
  _urlText.clear();
  _urlError.reset();
  Q_EMIT editorChanged();
}

void ServerSelectController::setUrlText(const QString& text) {
  // The text is stored even when it is invalid; editorChanged follows only when the error changes,
  // not on each keystroke.
  _urlText = text;
  std::optional<QString> error = validateUrl(text);
  if (error == _urlError) return;
  _urlError = std::move(error);
  Q_EMIT editorChanged();
}

bool ServerSelectController::submitUrl() {
  if (!canSetUrl()) return false;
  // Copied before closeEditor, which clears the typed text.
  const QString url = _urlText.trimmed();
  _servers.setServer(url);
  closeEditor();
  return true;
}

}  // namespace tamrix
