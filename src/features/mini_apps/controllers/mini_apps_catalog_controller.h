#pragma once

#include "features/mini_apps/data/mini_app.h"
#include "features/mini_apps/data/mini_app_launch_session.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class MiniAppsApi;

// One section of the filtered catalog: its heading and the action its tiles offer.
struct MiniAppsCatalogSection {
  QString heading;
  QString actionLabel;
  QList<MiniApp> apps;
  bool operator==(const MiniAppsCatalogSection&) const = default;
};

// What the catalog sheet shows: the list request, its failure, an empty catalog, a filter that
// leaves nothing, or the sections. Opening an app installs it when needed, launches it for the
// sheet's chat and hands the session on; one open runs at a time. Results that arrive after the
// sheet went (this object gone or `close`d) change nothing.
class MiniAppsCatalogController : public QObject {
  Q_OBJECT
public:
  enum class Body { loading, failed, empty, noMatch, sections };

  struct Ports {
    MiniAppsApi* api = nullptr;
    // The permission sheet for an app that is not installed; true to install.
    std::function<QCoro::Task<bool>(MiniApp)> confirmInstall;
    // Closes the sheet and pushes the container for the session (not awaited).
    std::function<void(MiniAppLaunchSession)> openContainer;
    std::function<void(QString)> showError;
  };

  struct Chip {
    QString key;
    QString label;
  };
  static const std::vector<Chip>& chips();
  // The permission sheet's words for a scope; an unknown scope as itself.
  static QString scopeLabel(const QString& scope);

  MiniAppsCatalogController(Ports ports, std::optional<int64_t> chatId, QObject* parent = nullptr);

  // Starts a list request (at set-up, and again on the error view's retry).
  void reload();
  // The sheet is no longer shown: nothing after this changes state or opens a page.
  void close() { _closed = true; }

  void setSearch(const QString& text);
  void selectCategory(const QString& key) { _category = key, Q_EMIT changed(); }
  // "Сбросить": no search term, every category.
  void resetFilters();

  // A tile or its button: an installed app opens, any other asks for its detail sheet first.
  void openFromCatalog(const MiniApp& app);
  // The detail sheet's "Установить и открыть": installs with every scope, no permission sheet.
  void installAndOpen(const MiniApp& app) { openApp(app, true); }
  QCoro::Task<void> openApp(MiniApp app, bool skipPermissionPrompt = false);

  std::optional<int64_t> chatId() const { return _chatId; }
  QString subtitle() const;
  const QString& search() const { return _search; }
  const QString& category() const { return _category; }
  bool busy() const { return _busy; }
  Body body() const;
  const QString& error() const { return _error; }
  const QList<MiniApp>& apps() const { return _apps; }
  QList<MiniApp> filtered() const;
  std::vector<MiniAppsCatalogSection> sections() const;

Q_SIGNALS:
  void changed();
  void detailRequested(const MiniApp& app);

private:
  QCoro::Task<void> _load(int epoch);

  Ports _ports;
  std::optional<int64_t> _chatId;
  QList<MiniApp> _apps;
  bool _loading = true;
  QString _error;
  bool _failed = false;
  QString _search;
  QString _category = QStringLiteral("all");
  bool _busy = false;
  bool _closed = false;
  int _epoch = 0;
};

}  // namespace tamrix
