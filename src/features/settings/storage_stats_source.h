#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

// The storage row's figures. Listing the two cache folders costs a directory walk, so it runs on
// a worker and the last result is kept; a rebuild of the list (each keystroke of the search) only
// compares the folders' modification times and gathers again when one of them changed.
class StorageStatsSource : public QObject {
  Q_OBJECT
public:
  struct Stats {
    int64_t totalSize = 0;
    int64_t mediaCount = 0;
    int64_t decryptedSize = 0;
    int64_t decryptedCount = 0;
    bool operator==(const Stats&) const = default;
  };
  struct Ports {
    std::function<std::optional<QString>()> mediaDir;
    std::function<int64_t()> mediaCount;
    std::function<QString()> decryptedDir;
    // Removes expired decrypted previews before they are counted.
    std::function<QCoro::Task<void>()> pruneDecrypted;
  };

  explicit StorageStatsSource(Ports ports, QObject* parent = nullptr);

  const Stats& stats() const { return _stats; }
  // Gathers again when a folder changed since the last gathering (or none ran yet).
  void request();
  bool gathering() const { return _gathering; }
  int gatherings() const { return _gatherings; }

  // "3 файлов • 1.0 MB • decrypt preview: 2 (1.5 KB)"
  static QString subtitle(const Stats& stats);

Q_SIGNALS:
  void changed();

private:
  struct Stamp {
    QDateTime media;
    QDateTime decrypted;
    bool operator==(const Stamp&) const = default;
  };
  Stamp _stamp() const;
  static QCoro::Task<void> _gather(QPointer<StorageStatsSource> self);

  Ports _ports;
  Stats _stats;
  std::optional<Stamp> _gathered;
  bool _gathering = false;
  bool _again = false;
  int _gatherings = 0;
};

}  // namespace tamrix
