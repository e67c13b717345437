#pragma once

#include "core/json.h"
#include "services/update/update_release_keys.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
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

struct LinuxUpdateServiceOptions {
  // "<AppDataLocation>/updates"; created whenever it is asked for.
  QString updateDir;
  // The public web site and release catalog ("https://host", no "/api/v1"); ApiConfig's when unset.
  std::function<QString()> publicBaseUrl;
  // The running program's own version text; the build's (its package's stamp) when unset.
  std::function<std::optional<QString>()> bundleVersion;
  // The resolved path of the running executable; the application's when unset.
  std::function<QString()> executablePath;
  // The arguments the restarted program gets (the profile among them); this run's when unset.
  std::function<QStringList()> restartArguments;
  // Ends the process once the new version has shown its window; `QCoreApplication::exit` when unset.
  std::function<void(int)> exitProcess;
  // The PEM text of the publisher's release keys a package must be signed with; this build's
  // (`UpdateReleaseKeys::builtIn`) when empty.
  QByteArray trustedKeys;
  Clock* clock = nullptr;                     // the system clock when none
  platform::ProcessRunner* runner = nullptr;  // a plain runner when none
};

// Where an install that updates itself lives: `<root>/<version>/` per version (bin/tamrix,
// lib/tamrix/, share/) and `<root>/current`, a link to the running version's folder that the
// program is started through.
struct LinuxInstallLayout {
  QString root;
  QString runningLabel;  // the folder name of the running version
  QString current() const { return root + QStringLiteral("/current"); }
  QString versionDir(const QString& label) const { return root + QLatin1Char('/') + label; }
  QString handoverFile() const { return root + QStringLiteral("/.tamrix-update.json"); }
  bool operator==(const LinuxInstallLayout&) const = default;
};

// Finds newer builds (release catalog, the web site's downloads index, the API), downloads the
// Linux package with resume, retries and a size and SHA-256 check, and installs it beside the
// running version: unpacked, its program asked for its version, the `current` link switched and
// the new version started; this one ends once the new one has shown its window, and the link goes
// back when it does not. A package is downloaded, unpacked or run only while its publisher's
// signature holds (`verifyPackage`), whichever source named it. Everything runs on the main loop;
// the download coordinator guarantees one download, the provider one check and one installation
// at a time.
class LinuxUpdateService : public QObject {
  Q_OBJECT
public:
  using Options = LinuxUpdateServiceOptions;
  using ProgressCallback = std::function<void(double)>;

  static constexpr int kMaxRetries = 10;
  static constexpr int64_t kProgressIntervalMs = 120;
  static constexpr double kProgressStep = 0.003;
  // How long the unpacked program may take to tell its version, and the new version to show its
  // window after its start.
  static constexpr std::chrono::milliseconds kVersionCheckLimit{20'000};
  static constexpr std::chrono::milliseconds kHandoverLimit{90'000};
  static constexpr std::chrono::milliseconds kHandoverPoll{200};

  LinuxUpdateService(ApiService& api, Options options, QObject* parent = nullptr);
  ~LinuxUpdateService() override;

  // The result map (camelCase keys) or none; never throws.
  QCoro::Task<std::optional<Json>> checkForUpdate();

  // The finished package, its signature verified, or none when paused; throws
  // `UnsignedUpdateException` for a package its publisher did not sign (before any of it is
  // downloaded when its signature is missing or of another key), else the last attempt's failure.
  QCoro::Task<std::optional<QString>> downloadUpdate(QString url, std::optional<QString> sha256,
                                                     std::optional<int64_t> sizeBytes, ProgressCallback onProgress,
                                                     std::optional<QString> version, int retryAttempt = 0);
  QCoro::Task<std::optional<QString>> resumeDownload(ProgressCallback onProgress);
  void pauseDownload();

  // The finished image of `label` when present and, with an expected size above 0, of that length.
  QCoro::Task<std::optional<QString>> getLocalDownloadedDmg(std::optional<int64_t> expectedSize, QString label);
  QCoro::Task<int64_t> getLocalPartialBytes(QString label);

  // The one check of a package's publisher, made before anything of it is unpacked or run: its
  // signature and the checksum it signs (the copies beside it in the updates folder, else fetched
  // from beside `url`) verify with a trusted release key and name the release of `version`, and
  // the package's SHA-256 is the signed one, which is returned. Otherwise throws
  // `UnsignedUpdateException`, the failed check logged and the package deleted with its signature
  // files; a signature that cannot be fetched for a network failure throws `AppException`.
  QCoro::Task<QString> verifyPackage(QString package, QString version, std::optional<QString> url = std::nullopt);
  // The address of a file beside the package at `url` (its path followed by `suffix`), when that
  // host may give one: over https, or the configured own host. None otherwise.
  std::optional<QString> besidePackage(const QString& url, const QString& suffix) const;

  // Installs `package` (which must hold version `version`) beside the running version and hands
  // over to it, once its signature holds; throws on failure, with everything as it was before.
  QCoro::Task<void> installUpdate(QString package, QString version);
  // The running install when it updates itself: the layout above, under a root this user may
  // write. None for a system install (or a run from the build folder).
  std::optional<LinuxInstallLayout> installLayout() const;
  static std::optional<LinuxInstallLayout> layoutOf(const QString& executablePath);
  // The folder that holds the running program's bin/ ("/usr/local"), whatever its layout.
  QString installPrefix() const;
  // Called by a version once it has shown its first window: a handover waiting for it ends.
  static void confirmStarted(const QString& executablePath, qint64 pid);
  // Called first thing at every start. A new version the updater started but that never showed
  // its window (its start is counted here) gives the install back to the old version when it is
  // started again, whoever starts it: `current` goes back, and the old version's program is
  // returned for the caller to run in its place. A finished hand-over whose old version is still
  // on disk (its process was gone before it cleaned up) is cleaned up here. None otherwise.
  static std::optional<QString> checkOnLaunch(const QString& executablePath);

  int64_t downloadedBytes() const { return _downloadedBytes; }
  std::optional<QString> activeDownloadUrl() const { return _activeDownloadUrl; }
  // The arguments of the last started download, which a resume reuses.
  struct ActiveDownload {
    QString url;
    std::optional<QString> sha256;
    std::optional<int64_t> sizeBytes;
    std::optional<QString> version;
  };
  std::optional<ActiveDownload> activeDownload() const;
  const UpdateReleaseKeys& trustedKeys() const { return _trustedKeys; }

  QString updateDir() const;                          // created when missing
  static QString finishedName(const QString& label);  // "tamrix-linux-x86_64-<label>.tar.gz"
  static QString partialName(const QString& label);   // "tamrix-linux-x86_64-<label>.tar.gz.part"
  // Beside a package: its signature and the checksum the signature is made over.
  static QString signatureFile(const QString& package) { return package + QStringLiteral(".sig"); }
  static QString checksumFile(const QString& package) { return package + QStringLiteral(".sha256"); }
  // The version label a package's local name carries ("tamrix-linux-x86_64-<label>.tar.gz").
  static std::optional<QString> labelOfPackage(const QString& package);

private:
  // A small answer read whole: its status, body and declared length.
  struct Http {
    int status = 0;
    QByteArray body;
    std::optional<QByteArray> contentLength;
  };
  struct Transfer;
  struct Cancel;
  struct Outcome;

  QCoro::Task<std::optional<Json>> _checkFromReleaseCatalog();
  QCoro::Task<std::optional<Json>> _checkFromWebsiteIndex();
  QCoro::Task<Json> _checkFromApi();
  static QCoro::Task<Http> _send(QPointer<LinuxUpdateService> self, QByteArray verb, QString url);
  static QCoro::Task<Http> _fetchSmall(QPointer<LinuxUpdateService> self, QString url, qsizetype maxBytes);
  static QCoro::Task<void> _fetchSignature(QPointer<LinuxUpdateService> self, QString url, QString package);
  QString _signedDigestOf(const QString& package, const QString& version) const;
  [[noreturn]] void _refuse(const QString& package, const QString& failure, bool deletePackage);
  static QCoro::Task<Outcome> _attempt(QPointer<LinuxUpdateService> self, std::shared_ptr<Transfer> transfer);
  static QCoro::Task<QString> _unpack(platform::ProcessRunner* runner, QString package, LinuxInstallLayout layout,
                                      QString label);
  static QCoro::Task<void> _handOver(QPointer<LinuxUpdateService> self, LinuxInstallLayout layout, QString label);
  QString _executablePath() const;
  void _cleanupOldFiles(const QString& dir, const QString& label);
  void _emitProgress(const ProgressCallback& onProgress, double value, bool force = false);
  QString _publicBaseUrl() const;
  Clock& _clock() const;

  ApiService& _api;
  Options _options;
  std::unique_ptr<platform::ProcessRunner> _ownRunner;
  QNetworkAccessManager* _network = nullptr;
  UpdateReleaseKeys _trustedKeys;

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
