#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tamrix {

class ApiService;
class Clock;

namespace platform {
class ProcessRunner;
}

struct MacosUpdateServiceOptions {
  // "<AppDataLocation>/macos_updates"; created whenever it is asked for.
  QString updateDir;
  // The public web site and release catalog ("https://host", no "/api/v1"); ApiConfig's when unset.
  std::function<QString()> publicBaseUrl;
  // The running bundle's own version text; the application's version when unset.
  std::function<std::optional<QString>()> bundleVersion;
  // The resolved path of the running executable; the application's when unset.
  std::function<QString()> executablePath;
  // Ends the process after a relaunch was started; `QCoreApplication::exit` when unset.
  std::function<void(int)> exitProcess;
  Clock* clock = nullptr;                     // the system clock when none
  platform::ProcessRunner* runner = nullptr;  // a plain runner when none
};

// Finds newer builds (release catalog, the web site's downloads index, the API), downloads the
// disk image with resume, retries and a size and SHA-256 check, and installs it over the running
// bundle through command-line tools. Everything runs on the main loop; the provider guarantees
// one check, one download and one installation at a time.
class MacosUpdateService : public QObject {
  Q_OBJECT
public:
  using Options = MacosUpdateServiceOptions;
  using ProgressCallback = std::function<void(double)>;

  static constexpr int kMaxRetries = 10;
  static constexpr int64_t kProgressIntervalMs = 120;
  static constexpr double kProgressStep = 0.003;

  MacosUpdateService(ApiService& api, Options options, QObject* parent = nullptr);
  ~MacosUpdateService() override;

  // The result map (camelCase keys) or none; never throws.
  QCoro::Task<std::optional<Json>> checkForUpdate();

  // The finished image, or none when paused; throws the last attempt's failure.
  QCoro::Task<std::optional<QString>> downloadUpdate(QString url, std::optional<QString> sha256,
                                                     std::optional<int64_t> sizeBytes, ProgressCallback onProgress,
                                                     std::optional<QString> version, int retryAttempt = 0);
  QCoro::Task<std::optional<QString>> resumeDownload(ProgressCallback onProgress);
  void pauseDownload();

  // The finished image of `label` when present and, with an expected size above 0, of that length.
  QCoro::Task<std::optional<QString>> getLocalDownloadedDmg(std::optional<int64_t> expectedSize, QString label);
  QCoro::Task<int64_t> getLocalPartialBytes(QString label);

  // Replaces the running bundle with the one in `image` and relaunches; throws on failure.
  QCoro::Task<void> installUpdate(QString image);

  int64_t downloadedBytes() const { return _downloadedBytes; }
  std::optional<QString> activeDownloadUrl() const { return _activeDownloadUrl; }

  QString updateDir() const;  // created when missing
  QString mountPoint() const;
  static QString finishedName(const QString& label);  // "tamrix-macos-<label>.dmg"
  static QString partialName(const QString& label);   // "tamrix-macos-<label>.dmg.part"
  // "<bundle>.app" for ".../<bundle>.app/Contents/MacOS/<exe>", none outside a bundle.
  static std::optional<QString> appPathOf(const QString& executablePath);
  // The first folder named "*.app" below `folder`, symbolic links not followed.
  static std::optional<QString> findAppBundle(const QString& folder);

private:
  struct Http;
  struct Transfer;
  struct Cancel;
  struct Outcome;

  QCoro::Task<std::optional<Json>> _checkFromReleaseCatalog();
  QCoro::Task<std::optional<Json>> _checkFromWebsiteIndex();
  QCoro::Task<Json> _checkFromApi();
  static QCoro::Task<Http> _send(QPointer<MacosUpdateService> self, QByteArray verb, QString url);
  static QCoro::Task<Outcome> _attempt(QPointer<MacosUpdateService> self, std::shared_ptr<Transfer> transfer);
  static QCoro::Task<void> _installSteps(QPointer<MacosUpdateService> self, QString image,
                                         std::shared_ptr<bool> mounted);
  static QCoro::Task<QString> _signingTeam(platform::ProcessRunner* runner, QString bundle);
  void _cleanupOldFiles(const QString& dir, const QString& label);
  void _emitProgress(const ProgressCallback& onProgress, double value, bool force = false);
  QString _publicBaseUrl() const;
  Clock& _clock() const;

  ApiService& _api;
  Options _options;
  std::unique_ptr<platform::ProcessRunner> _ownRunner;
  QNetworkAccessManager* _network = nullptr;

  int64_t _downloadedBytes = 0;
  std::optional<QString> _activeDownloadUrl;
  std::optional<QString> _activeVersion;
  std::optional<int64_t> _activeSizeBytes;
  std::optional<QString> _activeSha256;
  std::shared_ptr<Cancel> _cancelToken;
  double _lastEmittedProgress = 0.0;
  std::optional<int64_t> _lastEmitAt;
};

}  // namespace tamrix
