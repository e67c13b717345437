/*
 * Holds the state behind the catalog sheet and signals `changed`, after which a view can read
 * `body` and the sections again. A reload fetches the apps and replaces the held list; search text
 * and category send no request, because `filtered` applies them to that list at each call. Opening
 * an app runs through an optional permission question, install and launch, and ends by closing the
 * controller. The coroutines can outlive the object, so after a wait they reach it through a
 * `QPointer` and test `_closed` before touching its state.
 */
#include "features/mini_apps/controllers/mini_apps_catalog_controller.h"

#include "core/errors/app_exception.h"
#include "features/mini_apps/data/mini_apps_api.h"

#include <QPointer>

namespace tamrix {

const std::vector<MiniAppsCatalogController::Chip>& MiniAppsCatalogController::chips() {
  static const std::vector<Chip> kChips = {
      {QStringLiteral("all"), QStringLiteral("Все")},         {QStringLiteral("tasks"), QStringLiteral("Задачи")},
      {QStringLiteral("files"), QStringLiteral("Файлы")},     {QStringLiteral("ai"), QStringLiteral("AI")},
      {QStringLiteral("crm"), QStringLiteral("CRM")},         {QStringLiteral("polls"), QStringLiteral("Опросы")},
      {QStringLiteral("calendar"), QStringLiteral("Календарь")}, {QStringLiteral("bots"), QStringLiteral("Боты")},
      {QStringLiteral("other"), QStringLiteral("Другое")},
  };
  return kChips;
}

QString MiniAppsCatalogController::scopeLabel(const QString& scope) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"profile:read", "Профиль: имя, аватар и язык"},
      {"chat:context", "Контекст текущего чата"},
      {"message:send", "Создание черновика сообщения"},
      {"voice:personas:read", "Чтение каталога голосовых персонажей"},
      {"voice:persona:set", "Выбор голосового персонажа для активного звонка"},
      {"storage:app", "Собственное хранилище приложения"},
      {"notifications:send", "Уведомления через Tamrix"},
  };
  for (const auto& [key, label] : kLabels) {
    if (scope == QLatin1String(key)) return QString::fromUtf8(label);
  }
  return scope;
}

MiniAppsCatalogController::MiniAppsCatalogController(Ports ports, std::optional<int64_t> chatId, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _chatId(chatId) {}

QString MiniAppsCatalogController::subtitle() const {
  return _chatId ? QStringLiteral("Быстрые действия внутри этого чата")
                 : QStringLiteral("Приложения, привязанные к аккаунту");
}

// Each call takes a new epoch, which makes the answers to earlier calls stale. The held apps stay
// until the new answer arrives, while `body` reports loading. Without an api the failure is
// already set when this returns, since `_load` then never waits.
void MiniAppsCatalogController::reload() {
  _loading = true;
  _failed = false;
  _error.clear();
  Q_EMIT changed();
  _load(++_epoch);
}

QCoro::Task<void> MiniAppsCatalogController::_load(int epoch) {
  QPointer<MiniAppsCatalogController> self(this);
  MiniAppsApi* api = _ports.api;
  const std::optional<int64_t> chatId = _chatId;
  QList<MiniApp> apps;
  QString failure;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    apps = co_await api->list(chatId);
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка сети"));
    // An empty `failure` stands for success below, so an error without text gets the general
    // message.
    if (failure.isEmpty()) failure = QStringLiteral("Ошибка сети");
  }
  // Only the newest request may write its result. Two quick reloads run with epochs 1 and 2; the
  // answer to 1 finds `_epoch` at 2 and is dropped, even when it arrives last.
  if (!self || self->_closed || self->_epoch != epoch) co_return;
  self->_loading = false;
  self->_failed = !failure.isEmpty();
  self->_error = failure;
  // After a failure `apps` is still empty, so a failed reload also drops the earlier list.
  self->_apps = apps;
  Q_EMIT self->changed();
}

void MiniAppsCatalogController::setSearch(const QString& text) {
  // `filtered` lower-cases name and slug, so the term must be lower case too. Blanks alone trim to
  // an empty term, which filters nothing.
  _search = text.trimmed().toLower();
  Q_EMIT changed();
}

void MiniAppsCatalogController::resetFilters() {
  _search.clear();
  _category = QStringLiteral("all");
  Q_EMIT changed();
}

// The order of the tests matters: `_apps` is also empty during the first load and after a failure,
// and testing it first would report an empty catalog for both.
MiniAppsCatalogController::Body MiniAppsCatalogController::body() const {
  if (_loading) return Body::loading;
  if (_failed) return Body::failed;
  if (_apps.isEmpty()) return Body::empty;
  return filtered().isEmpty() ? Body::noMatch : Body::sections;
}

QList<MiniApp> MiniAppsCatalogController::filtered() const {
  QList<MiniApp> out;
  for (const MiniApp& app : _apps) {
    // An app must pass both filters, but the search needs a hit in only one of name and slug.
    if (_category != QStringLiteral("all") && app.catalogCategory() != _category) continue;
    if (!_search.isEmpty() && !app.name.toLower().contains(_search) && !app.slug.toLower().contains(_search)) continue;
    out.append(app);
  }
  return out;
}

std::vector<MiniAppsCatalogSection> MiniAppsCatalogController::sections() const {
  MiniAppsCatalogSection installed{QStringLiteral("Установленные"), QStringLiteral("Открыть"), {}};
  MiniAppsCatalogSection available{QString(), QStringLiteral("Установить"), {}};
  for (const MiniApp& app : filtered()) (app.installed ? installed : available).apps.append(app);
  // The heading depends on the finished split, so it is set after the loop: the "more to add"
  // wording appears only when an installed section stands above it.
  available.heading = installed.apps.isEmpty() ? QStringLiteral("Доступные") : QStringLiteral("Еще можно добавить");
  std::vector<MiniAppsCatalogSection> out;
  if (!installed.apps.isEmpty()) out.push_back(installed);
  if (!available.apps.isEmpty()) out.push_back(available);
  return out;
}

void MiniAppsCatalogController::openFromCatalog(const MiniApp& app) {
  if (!app.installed) {
    Q_EMIT detailRequested(app);
    return;
  }
  openApp(app);
}

QCoro::Task<void> MiniAppsCatalogController::openApp(MiniApp app, bool skipPermissionPrompt) {
  // No wait lies between this test and setting `_busy`, so a second tap cannot start another open
  // in between.
  if (_busy || _closed) co_return;
  QPointer<MiniAppsCatalogController> self(this);
  _busy = true;
  Q_EMIT changed();
  MiniAppsApi* api = _ports.api;
  const std::optional<int64_t> chatId = _chatId;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    std::optional<MiniApp> target = app;
    if (!app.installed) {
      if (!skipPermissionPrompt) {
        bool agreed = false;
        if (self->_ports.confirmInstall) {
          QCoro::Task<bool> asking = self->_ports.confirmInstall(app);
          agreed = co_await asking;
        }
        if (!self) co_return;
        // A refusal, or no `confirmInstall` callback, leaves `target` empty, and the launch below
        // is then skipped without an error text.
        target.reset();
        if (agreed && !self->_closed) target = co_await api->install(app);
      } else {
        target = co_await api->install(app);
      }
    }
    if (target && self && !self->_closed) {
      const MiniAppLaunchSession session = co_await api->launch(*target, chatId);
      if (self && !self->_closed) {
        // Closed before the container opens, so the check at the end returns early: `_busy` stays
        // true and no `changed` is sent for a sheet that is going away.
        self->_closed = true;
        if (self->_ports.openContainer) self->_ports.openContainer(session);
      }
    }
  } catch (...) {
    const QString text = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
    if (self && !self->_closed && self->_ports.showError)
      self->_ports.showError(QStringLiteral("Не удалось открыть MiniApp: ") + text);
  }
  if (!self || self->_closed) co_return;
  self->_busy = false;
  Q_EMIT self->changed();
}

}  // namespace tamrix
