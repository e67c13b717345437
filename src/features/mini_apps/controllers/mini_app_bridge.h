#pragma once

#include "core/json.h"
#include "features/mini_apps/data/mini_app_launch_session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class VoicePersonaService;

// The host side of a mini app page's JavaScript bridge, apart from the web view that carries it:
// the origin test, the script that sets up the page's host objects, the page's messages, and the
// capability requests whose replies go back as scripts for the main frame.
class MiniAppBridge : public QObject {
  Q_OBJECT
public:
  struct Ports {
    QNetworkAccessManager* network = nullptr;   // none: see `ownClient`
    QString publicBaseUrl;                      // where the mini app host lives
    VoicePersonaService* voicePersona = nullptr;  // none outside a call
    // Without `network`: true, a plain client of the bridge's own carries the capability
    // requests; false, they are not sent (a bridge with no network).
    bool ownClient = false;
  };

  MiniAppBridge(MiniAppLaunchSession session, Ports ports, QObject* parent = nullptr);

  // "scheme://host[:port]", the port only when not the scheme's default; none when the URL does
  // not parse.
  static std::optional<QString> originOf(const QUrl& url);
  static bool originAllowed(const QUrl& url, const QStringList& allowedOrigins);
  bool allows(const QUrl& url) const { return originAllowed(url, _session.allowedOrigins); }

  // The script that (re)defines `window.Tamrix`, `window.__tmxMiniAppBridge` and `window.tmx`
  // and fires "tamrix:ready".
  QString injectionScript() const;
  // The reply statement for request `id`: an error text, or the answer object.
  static QString deliverScript(const QString& id, const std::optional<QString>& error, const Json& data);

  // A text the page posted to `TamrixHost` while its main frame showed `mainFrameUrl`. Taken
  // only while that URL passes the origin test: a page that navigated elsewhere is not answered.
  void handleMessage(const QString& text, const QUrl& mainFrameUrl);
  // The view is no longer shown: replies still on their way are dropped.
  void stop() { _stopped = true; }

  const MiniAppLaunchSession& session() const { return _session; }
  int pendingRequests() const { return _pending; }

Q_SIGNALS:
  void closeRequested();
  // A script for the page's main frame (the injection again, or a reply).
  void runScript(const QString& script);

private:
  void _requestCapability(QString requestId, QString scope, Json payload);

  MiniAppLaunchSession _session;
  Ports _ports;
  bool _stopped = false;
  int _pending = 0;
};

}  // namespace tamrix
