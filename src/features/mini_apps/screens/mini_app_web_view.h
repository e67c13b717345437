#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

namespace tamrix {

class MiniAppBridge;

// What the web view module gives the mini app container: one launch's page in a profile that keeps
// nothing on disk, whose navigations pass the bridge's origin test and which reaches the host as
// `TamrixHost`. The module (with the web engine behind it) is loaded the first time a mini app
// opens, so that a start maps none of it.
class MiniAppWebView {
public:
  struct Events {
    std::function<void(int)> progress;
    std::function<void(bool)> finished;
  };

  virtual ~MiniAppWebView() = default;

  // The view's widget, a child of the parent it was made with: deleting it deletes this object.
  virtual QWidget* widget() = 0;
  // Loads `url`; only this first request carries `header`: `value`.
  virtual void load(const QUrl& url, const QByteArray& header, const QByteArray& value) = 0;
  virtual QUrl url() const = 0;
  // Runs `script` in the main frame; `done`, when given, gets its result.
  virtual void run(const QString& script, std::function<void(const QVariant&)> done) = 0;

  // A new view under `parent`; null when the module is missing, with `error` saying so.
  static MiniAppWebView* create(MiniAppBridge* bridge, Events events, QWidget* parent, QString* error);
  static QString moduleName() { return QStringLiteral("web_view"); }
};

}  // namespace tamrix
