/*
 * Turns a media URL into the account-scoped key, folder and metadata box its cached copy belongs
 * to, and decides which requests carry the access token. `initialize` reads the migration flag,
 * opens the box, creates the folder and then follows the active slot, and each slot change runs
 * through `setActiveUserId`. The scope is part of both the folder and the key, so two accounts
 * asking for the same URL get separate entries. Keys are hashes of the canonical URL, so a change
 * to `canonicalizeUrl` makes files stored under earlier keys unfindable.
 */
#include "services/media/media_cache_service.h"

#include "config/api_config.h"
#include "logging/leveled_logger.h"
#include "platform/box_store.h"
#include "services/account/active_slot.h"
#include "services/storage/multi_account_migration.h"
#include "services/urls/token_url_rule.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <stdexcept>

namespace tamrix {

namespace {

// `canonicalizeUrl` drops this query parameter, so URLs that differ only in it share one key.
constexpr const char* kRetryParam = "_tmx_retry";

// Form encoding of one query name or value (spaces as "+").
QString formEncode(const QString& text) {
  // "*" stays as it is and "~" is encoded. A literal plus has already become "%2B" when "%20"
  // turns into "+", so the two cannot be confused: "a b+c~" gives "a+b%2Bc%7E".
  QByteArray encoded = QUrl::toPercentEncoding(text, "*", "~");
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

namespace {
MediaCacheService* gInstance = nullptr;
}

MediaCacheService& MediaCacheService::instance() {
  if (gInstance) return *gInstance;
  // Built once on first use and never deleted, so references to it stay valid. A reference taken
  // before `setInstance` keeps pointing here and does not switch to the service set later.
  static MediaCacheService* fallback = new MediaCacheService();
  return *fallback;
}

void MediaCacheService::setInstance(MediaCacheService* service) { gInstance = service; }

void MediaCacheService::scheduleCleanup() {
  // The pointer doubles as the "already armed" mark that `cleanupScheduled` reports, so a repeated
  // call neither restarts the delay nor adds a second timer.
  if (_cleanupTimer) return;
  _cleanupTimer = _clock->createTimer(this);
  _cleanupTimer->setSingleShot(true);
  connect(_cleanupTimer, &ClockTimer::timeout, this, [this] { cleanupOldFiles(); });
  _cleanupTimer->start(kCleanupDelay);
}

MediaCacheService::MediaCacheService(QString appSupportDir, platform::BoxStore* store, Clock& clock, QObject* parent)
    : QObject(parent),
      _appSupport(std::move(appSupportDir)),
      _store(store),
      _clock(&clock),
      _log(std::make_unique<LeveledLogger>(QStringLiteral("MediaCacheService"))),
      _network(std::make_unique<QNetworkAccessManager>()) {
  // Qt hands a redirect reply back instead of following it, so the headers can be chosen anew for
  // each target. Automatic following could carry the Authorization header along to another host.
  _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

MediaCacheService::~MediaCacheService() {
  // Only the registered instance clears the pointer; destroying a replaced service must not
  // unregister its successor.
  if (gInstance == this) gInstance = nullptr;
  // A download still waiting for its reply would stay suspended for good once the network manager
  // deletes the reply (a deleted reply says nothing): abort each, so the wait resumes, finds the
  // service gone and ends.
  const QList<QNetworkReply*> inFlight = _network->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : inFlight) {
    if (reply->isRunning()) reply->abort();
  }
}

// Only stores the values and opens nothing. It belongs before `initialize`, which creates the
// folder and opens the box, and which returns early once it has succeeded for the same base.
void MediaCacheService::configure(QString appSupportDir, platform::BoxStore* store, Clock& clock) {
  _appSupport = std::move(appSupportDir);
  _store = store;
  _clock = &clock;
}

QString MediaCacheService::metaBoxName() const { return _metaBox ? _metaBox->name() : QStringLiteral("?"); }

// ---- initialisation and scope ---------------------------------------------------------------

bool MediaCacheService::_readMigrationFlag() {
  // Both failures are thrown, and both callers catch them and carry on with the flag as false,
  // which means the legacy box.
  if (!_store) throw std::runtime_error("no box store");
  platform::Box* meta = _store->openBox(QString::fromLatin1(kAccountsMetaBox));
  if (!meta) throw std::runtime_error(_store->lastError().toStdString());
  return MultiAccountMigration::isCompleted(*meta);
}

// Picks the box by slot: the normalized id "7" gives "media_meta_7", no id gives the legacy name.
// If that box is already open it is returned as it is, otherwise the old one is closed first, so
// at most one is held. Throws when the store is missing or the box does not open.
platform::Box* MediaCacheService::_openMetaBox(const std::optional<QString>& slot) {
  const auto id = ActiveSlot::normalize(slot);
  const QString name = id ? QString::fromLatin1(kSlotMetaBoxPrefix) + *id : QString::fromLatin1(kLegacyMetaBox);
  if (_metaBox && _metaBox->name() == name) return _metaBox;
  if (_metaBox) {
    _store->closeBox(_metaBox->name());
    // Cleared before the steps that can throw, so a failed open leaves null and not a pointer to a
    // closed box.
    _metaBox = nullptr;
  }
  if (!_store) throw std::runtime_error("no box store");
  platform::Box* box = _store->openBox(name);
  if (!box) throw std::runtime_error(_store->lastError().toStdString());
  _metaBox = box;
  _log->info(QStringLiteral("📂 MediaCacheService meta box opened: ") + name);
  return box;
}

QString MediaCacheService::_scopeFolder() const {
  return _scopeId ? QStringLiteral("u_") + *_scopeId : QStringLiteral("global");
}

QString MediaCacheService::_resolveCacheDir() {
  if (_appSupport.isEmpty()) throw std::runtime_error("no application support folder");
  const QString root = _appSupport + QStringLiteral("/tamrix_data/cache");
  const QString dir = root + QStringLiteral("/media_cache/") + _scopeFolder();
  // Media of other accounts must stay unreadable to other users of the machine.
  if (!QDir().mkpath(dir)) throw std::runtime_error(("cannot create " + dir).toStdString());
  // `mkpath` also succeeds for an existing folder, so the owner-only mode is applied again on each
  // call. The execute bit is what lets the owner enter the folder.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

QCoro::Task<void> MediaCacheService::initialize(TokenGetter tokenGetter) {
  const QString base =
      _defaultBase.isEmpty() ? QStringLiteral("https://") + ApiConfig::hosts().primaryHost : _defaultBase;
  // A repeat for the same base changes nothing, not even the token getter. After a failed first
  // attempt `_initialized` is still false, so the next call tries again.
  if (_initialized && _serverBase == base) co_return;
  _serverBase = base;
  _keyMemo.clear();  // relative URLs resolve against the base
  // A session that handed over its getter before the first frame keeps it: the start-up call
  // brings no token and must not sign the session's downloads out.
  if (!_tokenFromSession) _tokenGetter = std::move(tokenGetter);
  try {
    _migrationCompleted = _readMigrationFlag();
  } catch (const std::exception& e) {
    _log->warning(QStringLiteral("⚠️ Failed read Stage B flag: ") + QString::fromUtf8(e.what()) +
                  QStringLiteral(" — falling back legacy"));
    _migrationCompleted = false;
  }
  try {
    const std::optional<QString> slot = _activeSlot ? ActiveSlot::normalize(_activeSlot->current()) : std::nullopt;
    _openMetaBox(_migrationCompleted ? slot : std::nullopt);
    // Uses the scope known so far, which may still be "global" even when a slot is active; the
    // `setActiveUserId` call below then moves on to the slot's folder.
    _cacheDir = _resolveCacheDir();
    // Must be set before `setActiveUserId` is called below, which otherwise stops right after
    // storing the scope.
    _initialized = true;
    _log->info(QStringLiteral("✅ MediaCacheService инициализирован: ") + *_cacheDir +
               QStringLiteral(" (migration_completed=") + boolText(_migrationCompleted) + QStringLiteral(", slot=") +
               slot.value_or(QStringLiteral("null")) + QStringLiteral(")"));
    if (_activeSlot) {
      // Without this, running again for a new base would leave two connections and handle each
      // slot change twice.
      disconnect(_slotConnection);
      _slotConnection = connect(_activeSlot, &ActiveSlot::changed, this,
                                [this](const std::optional<QString>& id) { setActiveUserId(id); });
    }
    // An empty slot does not reset the scope, so one chosen through `setActiveUserId` before
    // start-up survives.
    if (slot && slot != _scopeId) setActiveUserId(slot);
  } catch (const std::exception& e) {
    _log->severe(QStringLiteral("❌ Ошибка инициализации MediaCacheService: ") + QString::fromUtf8(e.what()));
  }
}

// Every step is synchronous here, so a caller that does not wait still sees the new scope at once.
QCoro::Task<void> MediaCacheService::setActiveUserId(std::optional<QString> id) {
  const auto normalized = ActiveSlot::normalize(id);
  // The same scope is skipped only when a folder has been resolved; without one the call goes on
  // and tries again.
  if (normalized == _scopeId && _cacheDir) co_return;
  _scopeId = normalized;
  // Before `initialize` the scope is only remembered, and `initialize` then resolves the folder
  // from it.
  if (!_initialized) co_return;
  // The migration may finish after `initialize` has run, so a false flag is read again at each
  // scope change. Once true, it is not read again here.
  if (!_migrationCompleted) {
    try {
      _migrationCompleted = _readMigrationFlag();
    } catch (const std::exception& e) {
      _log->warning(QStringLiteral("⚠️ Failed re-read Stage B flag: ") + QString::fromUtf8(e.what()));
    }
  }
  // Until the migration is complete all scopes share the legacy box, while folders and keys
  // already follow the scope. `_boxSwap` keeps a nested call from swapping the box while it is
  // being opened, and it is cleared after a failure too, so the next change can try again.
  if (_migrationCompleted && !_boxSwap) {
    _boxSwap = true;
    try {
      _openMetaBox(normalized);
    } catch (const std::exception& e) {
      _log->severe(QStringLiteral("❌ Failed swap _metaBox for slot=") + normalized.value_or(QStringLiteral("null")) +
                   QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    _boxSwap = false;
  }
  try {
    _cacheDir = _resolveCacheDir();
  } catch (const std::exception& e) {
    _log->severe(QStringLiteral("❌ Ошибка инициализации MediaCacheService: ") + QString::fromUtf8(e.what()));
  }
  _log->info(QStringLiteral("🧭 MediaCacheService scope: ") + normalized.value_or(QStringLiteral("global")) +
             QStringLiteral(" (meta_box=") + metaBoxName() + QStringLiteral(")"));
}

void MediaCacheService::updateTokenProvider(TokenGetter getter) {
  _tokenGetter = std::move(getter);
  // From here on `initialize` leaves the getter alone, whichever of the two calls comes first.
  _tokenFromSession = true;
  _log->info(QStringLiteral("🔑 MediaCacheService: token provider обновлён"));
}

void MediaCacheService::updateBaseUrl(const QString& url) {
  QString base = url;
  // "host/api/v1/" and "host/api/v1" both become "host", so a relative path, which starts with
  // "/", can be appended directly.
  if (base.endsWith(QLatin1String("/api/v1/")))
    base.chop(8);
  else if (base.endsWith(QLatin1String("/api/v1")))
    base.chop(7);
  base = base.trimmed();
  if (base == _serverBase) return;
  _serverBase = base;
  _keyMemo.clear();  // relative URLs resolve against the base
  _log->info(QStringLiteral("🌐 MediaCacheService: baseUrl обновлён"));
}

// ---- canonical URLs, keys and extensions ----------------------------------------------------

QString MediaCacheService::canonicalizeUrl(const QString& url) const {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return trimmed;
  QString resolved = trimmed;
  // Only a path starting with "/" is resolved, and only when a base is known. Otherwise it has no
  // scheme and is returned trimmed by the scheme check below.
  if (!trimmed.startsWith(QLatin1String("http://")) && !trimmed.startsWith(QLatin1String("https://")) &&
      trimmed.startsWith(QLatin1Char('/')) && _serverBase && !_serverBase->isEmpty()) {
    resolved = *_serverBase + trimmed;
  }
  const QUrl uri(resolved, QUrl::TolerantMode);
  if (!uri.isValid()) return resolved;
  const QString scheme = uri.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return resolved;

  std::map<QString, QString> params;  // sorted by name in code-unit order
  for (const auto& [name, value] : QUrlQuery(uri).queryItems(QUrl::FullyDecoded)) {
    if (name.isEmpty() || name == QLatin1String(kRetryParam)) continue;
    // For a repeated name the last value wins, and the map sorts by name: "b=2&a=1&b=3" becomes
    // "a=1&b=3". Parameter order therefore does not affect the key.
    params[name] = value;
  }
  QString out = scheme + QStringLiteral("://");
  const QString userInfo = uri.userInfo(QUrl::FullyEncoded);
  if (!userInfo.isEmpty()) out += userInfo + QLatin1Char('@');
  const QString host = uri.host(QUrl::FullyEncoded).toLower();
  // `QUrl::host` gives an IPv6 address without its brackets, so "::1" has to be written back as
  // "[::1]" or its colons would run into the port.
  out += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  // A port is kept whenever it was written out, even the scheme's default, so "host:443" and
  // "host" give different keys. The fragment is not copied at all.
  if (uri.port() != -1) out += QLatin1Char(':') + QString::number(uri.port());
  out += uri.path(QUrl::FullyEncoded);
  QStringList query;
  for (const auto& [name, value] : params) {
    // An empty value loses its "=", so "a=" and "a" give the same text.
    query << (value.isEmpty() ? formEncode(name) : formEncode(name) + QLatin1Char('=') + formEncode(value));
  }
  if (!query.isEmpty()) out += QLatin1Char('?') + query.join(QLatin1Char('&'));
  return out;
}

QString MediaCacheService::urlToKey(const QString& url) const {
  const QString scope = _scopeId.value_or(QStringLiteral("global"));
  // Views ask for the same URLs again and again (every frame of a list): the key of a URL as the
  // caller wrote it is remembered for its scope, so a repeat skips parsing and hashing.
  const QString memoKey = scope + QLatin1Char('|') + url;
  // The scope is part of the memo key, so switching accounts needs no clearing. Changing the base
  // does, because the same relative URL then stands for another address.
  if (auto it = _keyMemo.constFind(memoKey); it != _keyMemo.constEnd()) return *it;
  const QByteArray text = (scope + QLatin1Char('|') + canonicalizeUrl(url)).toUtf8();
  const QString key = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
  // The memo is emptied whole, with no eviction order to maintain; the only cost is computing the
  // keys again.
  if (_keyMemo.size() >= kKeyMemoLimit) _keyMemo.clear();
  _keyMemo.insert(memoKey, key);
  return key;
}

QString MediaCacheService::extensionFor(const QString& url, const std::optional<QString>& contentType) {
  static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
  const QUrl uri(url, QUrl::TolerantMode);
  if (uri.isValid()) {
    const QString segment = uri.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or ending in one, has no extension and falls through to the content
    // type. "a.tar.gz" gives "gz", and the letter case is kept.
    if (dot >= 0 && dot < segment.size() - 1) {
      const QString ext = segment.mid(dot + 1);
      // Only a plain extension may become part of a file name in the cache folder.
      if (safe.match(ext).hasMatch()) return ext;
    }
  }
  if (!contentType) return QStringLiteral("dat");
  if (contentType->contains(QLatin1String("jpeg")) || contentType->contains(QLatin1String("jpg")))
    return QStringLiteral("jpg");
  // Matching by substring lets parameters through, so "image/png; x=1" still gives "png". The
  // first match in the list wins.
  for (const char* ext : {"png", "gif", "webp", "pdf", "mp3", "mp4", "wav", "ogg"}) {
    if (contentType->contains(QLatin1String(ext))) return QString::fromLatin1(ext);
  }
  return QStringLiteral("dat");
}

// ---- headers --------------------------------------------------------------------------------

bool MediaCacheService::_isOwnUrl(const QUrl& url) const { return TokenUrlRule::mayCarryToken(url); }

MediaCacheService::Headers MediaCacheService::_tokenHeaders() const {
  Headers headers;
  if (_tokenGetter) {
    // The getter is asked each time headers are built and the token is not stored, so a renewed
    // token is used from the next request on. A missing or empty token adds no header.
    const std::optional<QString> token = _tokenGetter();
    if (token && !token->isEmpty()) headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
  }
  return headers;
}

MediaCacheService::Headers MediaCacheService::headersFor(const QString& url,
                                                         const std::optional<Headers>& callerHeaders) const {
  Headers headers = callerHeaders.value_or(Headers{});
  const bool own = _isOwnUrl(QUrl(url));
  bool hasAuthorization = false;
  for (auto it = headers.begin(); it != headers.end();) {
    // Header names ignore case but the map's keys do not, so several spellings can be present at
    // once. The loop runs to the end to drop each of them for a foreign host.
    if (it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0) {
      hasAuthorization = true;
      if (!own) {
        // `erase` already returns the next entry, so the increment below must be skipped.
        it = headers.erase(it);
        continue;
      }
    }
    ++it;
  }
  // On our own hosts an Authorization header from the caller wins over the stored token.
  if (own && !hasAuthorization) headers.insert(_tokenHeaders());
  return headers;
}

}  // namespace tamrix
