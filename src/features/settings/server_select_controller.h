#pragma once

#include "providers/server_provider.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// One managed server row of the server screen.
enum class ManagedServerRole { primary, secondary, ipFallback };

struct ManagedServerRow {
  ManagedServerRole role = ManagedServerRole::primary;
  QString host;
  QString subtitle;
  bool enabled = false;
  bool showsRadio = false;    // Prioritized and Hard Lock
  bool radioChecked = false;  // the preferred (Prioritized) or locked (Hard Lock) host
  bool operator==(const ManagedServerRow&) const = default;
};

// The logic of the server selection screen: the texts of the current mode, the managed rows, the
// custom URL editor and its validation. Every change goes through `ServerProvider`.
class ServerSelectController : public QObject {
  Q_OBJECT
public:
  explicit ServerSelectController(ServerProvider& servers, QObject* parent = nullptr);

  // The editor's error for a text (trimmed first); none for an empty text or a usable URL.
  // Plain http is refused unless the host is a loopback address.
  static std::optional<QString> validateUrl(const QString& text);

  ServerProvider& servers() const { return _servers; }
  NetworkRoutingMode mode() const { return _servers.routingMode(); }
  QString modeDescription() const;
  QString serversHint() const;
  std::vector<ManagedServerRow> rows() const;
  // "Режим: …\nEndpoint: …" while a server is selected, else none.
  std::optional<QString> statusText() const;
  bool canContinue() const { return _servers.selectedServer().has_value(); }

  void chooseMode(NetworkRoutingMode mode);
  // A tap on the row (or its radio): ignored in Full Auto and for a disabled host.
  void selectRow(const QString& host);
  void setHostEnabled(const QString& host, bool enabled);

  bool editorShown() const { return _editorShown; }
  const QString& urlText() const { return _urlText; }
  const std::optional<QString>& urlError() const { return _urlError; }
  bool canSetUrl() const { return !_urlText.trimmed().isEmpty() && !_urlError; }
  void showEditor();
  // Hides the editor and forgets its text and error.
  void closeEditor();
  void setUrlText(const QString& text);
  // Sets the typed server when valid (then clears and hides the editor); false otherwise.
  bool submitUrl();

Q_SIGNALS:
  void changed();
  void editorChanged();

private:
  ServerProvider& _servers;
  bool _editorShown = false;
  QString _urlText;
  std::optional<QString> _urlError;
};

}  // namespace tamrix
