#pragma once

#include <QCoroTask>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tamrix {

class MediaCacheService;

// Finds or fetches the audio file of a voice message: a local file the message names (only an
// own message's, or one inside the program's folders: anyone else's message could otherwise make
// the client read any file), the files met before, `<application support>/voice_cache`, the
// shared media cache, else a download into the shared media cache.
class VoiceAudioCache {
public:
  using TokenGetter = std::function<std::optional<QString>()>;

  // `baseUrl` is the server origin relative URLs hang off; `programRoots` are the program's own
  // folders, whose files any message may name.
  VoiceAudioCache(MediaCacheService& media, QString baseUrl, TokenGetter token, QString appSupportDir,
                  QStringList programRoots);

  // Lower-case hex SHA-1 of the key: the memory key and the base name of every stored file.
  static QString normalizeKey(const QString& cacheKey);
  // Whether `path` lies inside one of `roots` (after resolving links and `..`).
  static bool isInside(const QString& path, const QStringList& roots);

  // Throws `AppException` when the download fails or the folder cannot be made.
  QCoro::Task<QFileInfo> getFile(QString cacheKey, QString url, std::optional<QString> preferredExtension,
                                 bool ownMessage);
  QCoro::Task<bool> isCached(QString cacheKey, std::optional<QString> preferredExtension, QString url);
  bool isCachedInMemory(const QString& cacheKey) const { return _memory.contains(normalizeKey(cacheKey)); }
  void rememberFile(const QString& cacheKey, const QFileInfo& file) { _memory.insert(normalizeKey(cacheKey), file); }
  void clear() { _memory.clear(); }
  // Downloads take the token of the moment they start.
  void setTokenGetter(TokenGetter token) { _token = std::move(token); }
  QStringList programRoots() const { return _roots; }

private:
  std::optional<QString> _cacheDir();
  std::optional<QFileInfo> _findOnDisk(const QString& key, const std::optional<QString>& preferred);
  QCoro::Task<std::optional<QFileInfo>> _sharedCacheFile(QString url);
  QCoro::Task<QFileInfo> _download(QString key, QString url, std::optional<QString> preferred);
  void _log(const QString& text);

  MediaCacheService& _media;
  QString _baseUrl;
  TokenGetter _token;
  QString _appSupport;
  QStringList _roots;
  QHash<QString, QFileInfo> _memory;
  std::optional<QString> _dir;
};

}  // namespace tamrix
