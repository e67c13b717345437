// Discovery: the release catalog, then the web site's downloads index, then the API.
#include "services/update/linux_update_service.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/logger.h"
#include "platform/process/process_runner.h"
#include "services/api/api_service.h"
#include "services/update/update_release_catalog.h"
#include "services/update/update_version_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tamrix {

namespace {

AppLogger& updateLog() { return AppLogger::instance(); }

// Build text that is not a whole number converts to 0.
int64_t currentBuild() { return AppConfig::buildNumber().toLongLong(); }

}  // namespace

// The api reference is kept, so the ApiService must outlive this object. Members are built in
// their declared order, _options before _trustedKeys, so the key choice reads the member after the
// parameter was moved from.
LinuxUpdateService::LinuxUpdateService(ApiService& api, Options options, QObject* parent)
    : QObject(parent),
      _api(api),
      _options(std::move(options)),
      _network(new QNetworkAccessManager(this)),
      _trustedKeys(_options.trustedKeys.isEmpty() ? UpdateReleaseKeys::builtIn()
                                                  : UpdateReleaseKeys::fromPem(_options.trustedKeys)) {
  // Construction goes on without keys; only the log tells of it at this point.
  if (_trustedKeys.isEmpty())
    updateLog().e(QStringLiteral("[LinuxUpdate] No release key is trusted: no update installs"));
  // Later code uses _options.runner alone. A runner the caller passed stays the caller's, while
  // the fallback is owned by _ownRunner and lives as long as the service.
  if (!_options.runner) {
    _ownRunner = std::make_unique<platform::ProcessRunner>();
    _options.runner = _ownRunner.get();
  }
}

// pauseDownload comes first so that a running transfer is marked as cancelled before its reply is
// aborted.
LinuxUpdateService::~LinuxUpdateService() {
  pauseDownload();
  // A check still waiting for its answer would stay suspended for good once the network manager
  // deletes the reply (a deleted reply says nothing): abort each, so the wait resumes, finds the
  // service gone and ends.
  const QList<QNetworkReply*> inFlight = _network->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : inFlight) {
    if (reply->isRunning()) reply->abort();
  }
}

QString LinuxUpdateService::_publicBaseUrl() const {
  QString base = _options.publicBaseUrl ? _options.publicBaseUrl() : ApiConfig::publicBaseUrl();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

Clock& LinuxUpdateService::_clock() const { return _options.clock ? *_options.clock : Clock::system(); }

// mkpath also succeeds when the folder exists, so asking for the path repeatedly changes nothing.
QString LinuxUpdateService::updateDir() const {
  QDir().mkpath(_options.updateDir);
  return _options.updateDir;
}

// Static, with a guarded pointer instead of `this`, because the service may be destroyed while the
// request is waiting. The arguments are taken by value since the coroutine frame outlives the
// caller's temporaries. It returns only for a 2xx status and throws for anything else.
QCoro::Task<LinuxUpdateService::Http> LinuxUpdateService::_send(QPointer<LinuxUpdateService> self, QByteArray verb,
                                                                QString url) {
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = self->_network->sendCustomRequest(request, verb);
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  // The lambda holds a share of the latch, and the reply as context ends the connection together
  // with the reply.
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  // The resumption comes from the event loop: a service (and its network, the reply's owner) that
  // goes in between takes the reply with it.
  QPointer<QNetworkReply> alive(reply);
  co_await latch->wait();
  if (!alive) throw AppException(QStringLiteral("Update service is gone"));
  // Deletion is deferred to the event loop, so the reads below still find the reply; a co_await
  // placed between them would break that.
  reply->deleteLater();
  Http http;
  http.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->hasRawHeader("Content-Length")) http.contentLength = reply->rawHeader("Content-Length");
  // Status 0 means no HTTP answer arrived, so the network error text is all there is. A 404 also
  // sets an error on the reply but has a status, so it falls through to the message with its code
  // and address.
  if (http.status == 0 && reply->error() != QNetworkReply::NoError) throw AppException(reply->errorString());
  if (http.status < 200 || http.status > 299)
    throw AppException(QStringLiteral("HTTP ") + QString::number(http.status) + QStringLiteral(" for ") + url);
  http.body = reply->readAll();
  co_return http;
}

// Asks three sources in turn and stops at the first that gives a result, even one that says no
// update is available. Both an empty result and an exception move on to the next source, and none
// comes back only when the API fails too.
QCoro::Task<std::optional<Json>> LinuxUpdateService::checkForUpdate() {
  QPointer<LinuxUpdateService> self(this);
  try {
    std::optional<Json> catalog = co_await _checkFromReleaseCatalog();
    if (catalog) co_return catalog;
  } catch (const std::exception& e) {
    updateLog().w(QStringLiteral("[LinuxUpdate] Release catalog check failed, fallback to website: ") +
                  exceptionMessage(std::current_exception(), QString::fromUtf8(e.what())));
  }
  // The service may have gone during the wait, and the next source would read its members.
  if (!self) co_return std::nullopt;
  try {
    std::optional<Json> website = co_await _checkFromWebsiteIndex();
    if (website) co_return website;
  } catch (const std::exception& e) {
    updateLog().w(QStringLiteral("[LinuxUpdate] Website check failed, fallback to API: ") +
                  exceptionMessage(std::current_exception(), QString::fromUtf8(e.what())));
  }
  if (!self) co_return std::nullopt;
  try {
    Json answer = co_await _checkFromApi();
    // The API's answer is passed on unexamined: even a JSON null becomes a result that holds a
    // value.
    std::optional<Json> result = std::move(answer);
    co_return result;
  } catch (const std::exception& e) {
    updateLog().e(QStringLiteral("[LinuxUpdate] Check failed (website + API): ") +
                  exceptionMessage(std::current_exception(), QString::fromUtf8(e.what())));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> LinuxUpdateService::_checkFromReleaseCatalog() {
  const QString url =
      _publicBaseUrl() + QStringLiteral("/api/v1/releases/public/latest?platform=linux&artifactType=installer");
  updateLog().d(QStringLiteral("[LinuxUpdate] Checking public release catalog: ") + url);
  QPointer<LinuxUpdateService> self(this);
  // After this wait the method touches no member, only static configuration and the log, so it
  // needs no check of self.
  Http http = co_await _send(self, QByteArrayLiteral("GET"), url);
  const QString current = AppConfig::appVersion();
  bool listed = false;
  std::optional<Json> result = UpdateReleaseCatalog::newestRelease(http.body, current, currentBuild(), &listed);
  if (!result) {
    // A catalog that lists releases, none of them available, says so by itself.
    if (!listed) updateLog().w(QStringLiteral("[LinuxUpdate] No Linux release found in catalog"));
    co_return std::nullopt;
  }
  // The typed reads throw when a key is missing or has another type. checkForUpdate catches that
  // and turns to the web site, so these reads also decide whether the catalog result is used.
  updateLog().d(QStringLiteral("[LinuxUpdate] Catalog result: latest=%1+%2 current=%3+%4 update=%5")
                    .arg(toQString((*result)["latestVersion"].get<std::string>()))
                    .arg((*result)["latestBuild"].get<int64_t>())
                    .arg(current)
                    .arg(currentBuild())
                    .arg((*result)["updateAvailable"].get<bool>() ? QStringLiteral("true") : QStringLiteral("false")));
  co_return result;
}

QCoro::Task<std::optional<Json>> LinuxUpdateService::_checkFromWebsiteIndex() {
  QPointer<LinuxUpdateService> self(this);
  // Read once before the waits, so the index and the package address share the same base.
  const QString base = _publicBaseUrl();
  const QString url = base + QStringLiteral("/downloads/");
  updateLog().d(QStringLiteral("[LinuxUpdate] Checking website index: ") + url);
  Http page = co_await _send(self, QByteArrayLiteral("GET"), url);
  if (!self) co_return std::nullopt;
  const std::optional<QString> best = UpdateReleaseCatalog::newestOnDownloadsPage(QString::fromUtf8(page.body));
  if (!best) {
    updateLog().w(QStringLiteral("[LinuxUpdate] No Linux package found on website index"));
    co_return std::nullopt;
  }
  std::optional<QString> bundle = _options.bundleVersion
                                      ? _options.bundleVersion()
                                      : std::optional<QString>(QCoreApplication::applicationVersion());
  QString current = bundle ? bundle->trimmed() : QString();
  // A missing or blank bundle version falls back to the build's version, so the comparisons below
  // do not get an empty text.
  if (current.isEmpty()) current = AppConfig::appVersion();
  // Only the same major version counts: 1.9.0 on the site against a running 2.0.3 gives none, and
  // checkForUpdate goes on to the API.
  if (UpdateVersionRules::majorOf(*best) != UpdateVersionRules::majorOf(current)) {
    updateLog().w(QStringLiteral("[LinuxUpdate] Ignoring legacy website version ") + *best +
                  QStringLiteral(" for current Linux stream ") + current);
    co_return std::nullopt;
  }
  const QString downloadUrl = base + QStringLiteral("/downloads/") + UpdateVersionRules::publishedName(*best);
  std::optional<int64_t> size;
  try {
    // HEAD asks for the headers alone, so the length is learned without fetching the package.
    Http head = co_await _send(self, QByteArrayLiteral("HEAD"), downloadUrl);
    if (head.contentLength) {
      bool ok = false;
      const qlonglong length = head.contentLength->trimmed().toLongLong(&ok);
      if (ok) size = length;
    }
  } catch (const std::exception&) {
    // The size is a nicety: without it the download still reports its progress from the answer.
  }
  if (!self) co_return std::nullopt;
  // Strictly greater: an equal version still gives a result, with updateAvailable false, and the
  // API is then not asked.
  const bool newer = UpdateVersionRules::compareSemver(*best, current) > 0;
  Json result = Json::object();
  result["updateAvailable"] = newer;
  result["currentVersion"] = toStd(current);
  result["currentBuild"] = currentBuild();
  result["latestVersion"] = toStd(*best);
  result["downloadUrl"] = toStd(downloadUrl);
  // An unknown size leaves both keys out instead of reporting 0, so readers must expect them to be
  // absent.
  if (size) {
    result["fileSizeBytes"] = *size;
    result["fileSize"] = toStd(UpdateVersionRules::megabytesText(*size));
  }
  result["source"] = "website_downloads_index";
  updateLog().d(QStringLiteral("[LinuxUpdate] Website result: latest=%1 current=%2 update=%3")
                    .arg(*best, current, newer ? QStringLiteral("true") : QStringLiteral("false")));
  std::optional<Json> out = std::move(result);
  co_return out;
}

// Version and build are separate path segments: 1.4.2 with build 37 asks for
// "/updates/check-macos/1.4.2/37". Exceptions are left to checkForUpdate.
QCoro::Task<Json> LinuxUpdateService::_checkFromApi() {
  const QString current = AppConfig::appVersion() + QLatin1Char('+') + AppConfig::buildNumber();
  updateLog().d(QStringLiteral("[LinuxUpdate] Fallback API check v") + current + QStringLiteral(" ..."));
  // The server's update check answers desktop installs under this path (its contract).
  const QString path =
      QStringLiteral("/updates/check-macos/") + AppConfig::appVersion() + QLatin1Char('/') + AppConfig::buildNumber();
  Json answer = co_await _api.get(path);
  // Only the log line looks into the answer. One that is not an object, or lacks the key, is
  // logged as null and still returned as it came.
  const auto flag = answer.is_object() ? answer.find("updateAvailable") : answer.end();
  updateLog().d(QStringLiteral("[LinuxUpdate] Fallback API result: updateAvailable=") +
                (answer.is_object() && flag != answer.end() ? toQString(flag->dump()) : QStringLiteral("null")));
  co_return answer;
}

}  // namespace tamrix
