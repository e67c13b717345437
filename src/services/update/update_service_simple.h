#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class ApiService;
class Clock;

struct UpdateServiceSimpleOptions {
  QString updateDir;  // the application-support folder itself
  // The public web site the update downloads belong to ("https://host"); the primary host's when unset.
  std::function<QString()> canonicalBaseUrl;
  Clock* clock = nullptr;  // the system clock when none
};

// The package-file update path the server's runtime-control actions drive: the API's update
// check, a resumable download of the Linux package ("tamrix-linux-x86_64-<label>.tar.gz", into
// the self-updater's folder, so the updater installs what it fetched) with a canonical-host
// fallback and up to 40 retries, and a size and SHA-256 validation with a cache of the
// validations that passed.
class UpdateServiceSimple : public QObject {
  Q_OBJECT
public:
  using Options = UpdateServiceSimpleOptions;
  using ProgressCallback = std::function<void(double)>;
  static constexpr int kMaxAttempt = 40;

  UpdateServiceSimple(ApiService& api, Options options, QObject* parent = nullptr);
  ~UpdateServiceSimple() override;

  // The check result, or none; a rate-limit failure is passed on.
  QCoro::Task<std::optional<Json>> getLatestVersion();
  // The validated package, or none when paused; throws the last failure.
  QCoro::Task<std::optional<QString>> downloadApk(QString url, std::optional<QString> sha256,
                                                  std::optional<int64_t> sizeBytes, ProgressCallback onProgress,
                                                  bool resume, std::optional<QString> version);
  void pauseDownload();
  QCoro::Task<void> resetLocalDownloadState(std::optional<QString> version);
  QCoro::Task<std::optional<QString>> getLocalDownloadedApk(std::optional<int64_t> expectedSize, QString label);
  // Throws with a Russian message when the package is missing, still growing, or differs.
  QCoro::Task<void> ensureApkReadyForInstall(QString path, std::optional<QString> sha256,
                                             std::optional<int64_t> sizeBytes);

  int64_t downloadedBytes() const { return _downloadedBytes; }
  QString packagePath(const QString& label) const;  // "<dir>/tamrix-linux-x86_64-<label>.tar.gz"
  QString partialPath(const QString& label) const;  // "<dir>/tamrix-linux-x86_64-<label>.tar.gz.part"
  // How many times a package was hashed (a validation cache hit hashes nothing).
  int hashCount() const { return _hashCount; }
  Clock& clock() const { return _clock(); }

  static bool isLoopbackOrPrivateHost(const QString& host);
  static bool isUpdateDownloadUrl(const QString& url);
  QString normalizeDownloadUrl(const QString& url) const;
  QString fallbackDownloadUrl(const QString& url) const;

private:
  struct Pass;
  struct Cancel;
  struct CacheEntry {
    int64_t sizeBytes = 0;
    int64_t modifiedAtMs = 0;
    std::optional<int64_t> expectedSizeBytes;
    std::optional<QString> expectedSha256;
    bool operator==(const CacheEntry&) const = default;
  };

  static QCoro::Task<Pass> _pass(QPointer<UpdateServiceSimple> self, QString url, QString label,
                                 std::optional<int64_t> sizeBytes, ProgressCallback onProgress);
  QCoro::Task<std::optional<int64_t>> _probeSize(QString url);
  void _deleteVersionArtifacts(const QString& label);
  void _deleteAllArtifacts();
  void _cleanupOldApks(const QString& label);
  void _emitProgress(const ProgressCallback& onProgress, double value, bool force = false);
  QString _canonicalBase() const;
  QString _dir() const;
  Clock& _clock() const;

  ApiService& _api;
  Options _options;
  QNetworkAccessManager* _network = nullptr;
  std::shared_ptr<Cancel> _cancelToken;
  int64_t _downloadedBytes = 0;
  std::optional<QString> _latestVersion;
  std::optional<int64_t> _expectedSizeBytes;
  double _lastEmittedProgress = 0.0;
  std::optional<int64_t> _lastEmitAt;
  std::map<QString, CacheEntry> _validationCache;
  int _hashCount = 0;
};

}  // namespace tamrix
