#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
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

// The check of the package-file update path that the server's runtime-control actions drive: the
// API's update check (its download address moved off private hosts, its size probed when the
// answer has none), and a size and SHA-256 validation of a package with a cache of the
// validations that passed. The package itself ("tamrix-linux-x86_64-<label>.tar.gz" in the
// self-updater's folder) is downloaded by the self-updater's one download path, which the
// download coordinator shares between these actions and the update provider.
class UpdateServiceSimple : public QObject {
  Q_OBJECT
public:
  using Options = UpdateServiceSimpleOptions;

  UpdateServiceSimple(ApiService& api, Options options, QObject* parent = nullptr);
  ~UpdateServiceSimple() override;

  // The check result, or none; a rate-limit failure is passed on.
  QCoro::Task<std::optional<Json>> getLatestVersion();
  // Deletes the package, partial, signature and chunk files of each label; of every version when
  // `labels` is empty.
  QCoro::Task<void> resetLocalDownloadState(QStringList labels);
  QCoro::Task<std::optional<QString>> getLocalDownloadedApk(std::optional<int64_t> expectedSize, QString label);
  // Throws with a Russian message when the package is missing, still growing, or differs.
  QCoro::Task<void> ensureApkReadyForInstall(QString path, std::optional<QString> sha256,
                                             std::optional<int64_t> sizeBytes);

  QString packagePath(const QString& label) const;  // "<dir>/tamrix-linux-x86_64-<label>.tar.gz"
  QString partialPath(const QString& label) const;  // "<dir>/tamrix-linux-x86_64-<label>.tar.gz.part"
  // How many times a package was hashed (a validation cache hit hashes nothing).
  int hashCount() const { return _hashCount; }
  Clock& clock() const { return _clock(); }

  static bool isLoopbackOrPrivateHost(const QString& host);
  static bool isUpdateDownloadUrl(const QString& url);
  QString normalizeDownloadUrl(const QString& url) const;

private:
  struct CacheEntry {
    int64_t sizeBytes = 0;
    int64_t modifiedAtMs = 0;
    std::optional<int64_t> expectedSizeBytes;
    std::optional<QString> expectedSha256;
    bool operator==(const CacheEntry&) const = default;
  };

  QCoro::Task<std::optional<int64_t>> _probeSize(QString url);
  void _deleteVersionArtifacts(const QString& label);
  void _deleteAllArtifacts();
  QString _canonicalBase() const;
  QString _dir() const;
  Clock& _clock() const;

  ApiService& _api;
  Options _options;
  QNetworkAccessManager* _network = nullptr;
  std::map<QString, CacheEntry> _validationCache;
  int _hashCount = 0;
};

}  // namespace tamrix
