/*
 * Turns stored preferences into a QUIC or legacy choice per service, and keeps beside it what each
 * service last reported running on. Wishes live in the preferences store; statuses, library
 * readiness and the initialiser live in one process-wide state object. Writers store a key and
 * then bring the older call transport preference up to date. Reports update the status map and are
 * broadcast through the event loop, while snapshots merge both sides, a reported status taking
 * precedence over one derived from preferences. The store must be installed with `setPreferences`
 * before a writer or `loadSnapshot` runs.
 */
#include "config/quic_routing_config.h"

#include "core/errors/app_exception.h"
#include "core/single_flight.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "platform/quic/quic_library.h"

namespace tamrix {
namespace {

// Shared by all the static methods. `prefs` is borrowed: nothing here deletes it, so the store
// must outlive its use. `libraryReady` is the single answer to whether QUIC is available, for
// every service alike.
struct QuicRoutingState {
  platform::Preferences* prefs = nullptr;
  std::map<QuicServiceKind, QuicRuntimeStatus> statuses;
  bool libraryReady = false;
  std::function<QCoro::Task<void>()> initializer;
  SingleFlight<bool> initialization;
};

QuicRoutingState& quicRoutingState() {
  // Allocated once and never deleted, so the state stays valid for coroutines and late reports
  // while other statics are destroyed at exit.
  static QuicRoutingState* s = new QuicRoutingState();
  return *s;
}

std::map<QuicServiceKind, QuicRuntimeStatus>& statuses() {
  auto& map = quicRoutingState().statuses;
  // Filled on first use, and again after `resetForTests` has cleared it. Callers that use `at()`
  // rely on this, so go through this function and not through the field.
  if (map.empty()) {
    for (auto kind : kQuicServiceKinds) map.emplace(kind, QuicRuntimeStatus::initial(kind));
  }
  return map;
}

platform::Preferences& requirePrefs() {
  auto* prefs = quicRoutingState().prefs;
  if (!prefs) throw AppException(QStringLiteral("preferences store is not loaded"));
  return *prefs;
}

// Turns a false result from the store into an exception, so a writer stops at the first failed
// write. The store's error text is read straight away, before another call could replace it.
void checkWrite(bool ok, platform::Preferences& prefs) {
  if (!ok) throw AppException(QStringLiteral("preferences write failed: %1").arg(prefs.lastError()));
}

// True once either call service has a route mode stored, whatever its value: a stored "use global"
// counts as a key too.
bool callKeysExist(const platform::Preferences& prefs) {
  return prefs.containsKey(QuicRoutingConfig::routeModeKey(QuicServiceKind::callsSignaling)) ||
         prefs.containsKey(QuicRoutingConfig::routeModeKey(QuicServiceKind::callsMedia));
}

bool legacyCallPrefIsQuic(const platform::Preferences& prefs) {
  // An absent preference compares unequal to the text, so it counts as not QUIC.
  return prefs.getString(QuicRoutingConfig::kCallsTransportModeKey) == QStringLiteral("quic");
}

// A coroutine without a suspension point, to match the type of an installed initialiser. An
// exception from the library is held in the task and rethrown at the `co_await`.
QCoro::Task<void> defaultInitializer() {
  QuicLibrary::initialize();
  co_return;
}

QCoro::Task<bool> runInitialization() {
  auto& s = quicRoutingState();
  // The copy keeps the callable, and whatever it captured, alive while the coroutine is suspended,
  // even if `setQuicLibraryInitializer` or `resetForTests` replaces the stored one meanwhile.
  std::function<QCoro::Task<void>()> initializer = s.initializer ? s.initializer : defaultInitializer;
  try {
    co_await initializer();
    s.libraryReady = true;
    AppLogger::instance().d(QStringLiteral("QUIC library lazy re-initialisation succeeded"));
    co_return true;
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    const QString lower = text.toLower();
    // A library that some other path has already started reports this as an error, but it is
    // usable, so it counts as success. The match is on the lower-cased message text in both
    // spellings; an initialiser that words it differently ends up as a failure.
    if (lower.contains(QStringLiteral("already initialized")) ||
        lower.contains(QStringLiteral("already initialised"))) {
      s.libraryReady = true;
      AppLogger::instance().d(QStringLiteral("QUIC library was already initialised"));
      co_return true;
    }
    AppLogger::instance().d(QStringLiteral("QUIC library lazy re-initialisation failed: %1").arg(text));
    s.libraryReady = false;
    co_return false;
  }
}

}  // namespace

QString QuicRoutingConfig::routeModeKey(QuicServiceKind service) {
  return QStringLiteral("quic_route_mode_%1_v1").arg(quicServiceKindName(service));
}

QuicRoutingConfig& QuicRoutingConfig::runtimeUpdates() {
  static QuicRoutingConfig* instance = [] {
    // The status type is registered before the instance exists, so receivers can take
    // `runtimeUpdated` over queued connections, which copy the argument by its meta type. The
    // object belongs to the thread that makes the first call here, and queued broadcasts run in
    // that thread's event loop.
    qRegisterMetaType<tamrix::QuicRuntimeStatus>();
    return new QuicRoutingConfig();
  }();
  return *instance;
}

void QuicRoutingConfig::setPreferences(platform::Preferences* prefs) { quicRoutingState().prefs = prefs; }
platform::Preferences* QuicRoutingConfig::preferences() { return quicRoutingState().prefs; }

bool QuicRoutingConfig::isGlobalEnabled(const platform::Preferences& prefs) {
  // Without a stored switch QUIC is off.
  return prefs.getBool(kGlobalEnabledKey).value_or(false);
}

QuicServiceRouteMode QuicRoutingConfig::overrideForService(const platform::Preferences& prefs,
                                                           QuicServiceKind service) {
  return parseQuicRouteMode(prefs.getString(routeModeKey(service)));
}

// The service's own mode decides first, and the global switch is read only for `useGlobal`. With
// the switch on, a service set to `legacy` still gets false. This is the wish alone; whether the
// library is ready is a separate question.
bool QuicRoutingConfig::isQuicDesiredForService(const platform::Preferences& prefs, QuicServiceKind service) {
  switch (overrideForService(prefs, service)) {
    case QuicServiceRouteMode::quic:
      return true;
    case QuicServiceRouteMode::legacy:
      return false;
    case QuicServiceRouteMode::useGlobal:
      return isGlobalEnabled(prefs);
  }
  return false;
}

QuicTransportKind QuicRoutingConfig::desiredTransportForService(const platform::Preferences& prefs,
                                                                QuicServiceKind service) {
  return isQuicDesiredForService(prefs, service) ? QuicTransportKind::quic : QuicTransportKind::legacy;
}

bool QuicRoutingConfig::isQuicTransportAvailable(QuicServiceKind) { return quicRoutingState().libraryReady; }

// Only supplies the text shown to the user. It checks nothing itself, so callers first establish
// that QUIC is wanted and unavailable.
QString QuicRoutingConfig::fallbackReasonForDesiredQuic(QuicServiceKind service) {
  switch (service) {
    case QuicServiceKind::realtimeChat:
      return QStringLiteral("Realtime Chat QUIC отключён feature-flag `kEnableRealtimeChatQuicExperimental`.");
    case QuicServiceKind::api:
      return QStringLiteral(
          "Stage 4: QUIC API bridge недоступен в текущем runtime, поэтому используется HTTPS Legacy.");
    case QuicServiceKind::filesDownload:
      return QStringLiteral(
          "Stage 5A: QUIC file download transport недоступен в текущем runtime, поэтому используется Legacy HTTP "
          "download.");
    case QuicServiceKind::filesUpload:
      return QStringLiteral(
          "Stage 5B: QUIC file upload transport недоступен в текущем runtime, поэтому используется Legacy "
          "multipart/HTTP upload.");
    case QuicServiceKind::callsSignaling:
    case QuicServiceKind::callsMedia:
      return QStringLiteral("QUIC в этой сборке отключён feature-flag `kEnableQuicTransportExperimental`.");
  }
  return {};
}

std::optional<QString> QuicRoutingConfig::diagnosticsHintForService(QuicServiceKind service) {
  switch (service) {
    case QuicServiceKind::realtimeChat:
      return QStringLiteral(
          "Stage 3: Realtime Chat использует parallel QUIC bridge с автоматическим fallback в legacy WebSocket.");
    case QuicServiceKind::api:
      return QStringLiteral(
          "Stage 4.5: API использует QUIC bridge с потоковым response path и fallback на legacy HTTPS при transport "
          "error.");
    case QuicServiceKind::filesUpload:
      return QStringLiteral(
          "Stage 5B: Files Upload использует отдельный QUIC stream transport с fallback на legacy multipart/HTTP "
          "upload.");
    case QuicServiceKind::filesDownload:
      return QStringLiteral(
          "Stage 5A: Files Download использует отдельный QUIC stream transport с fallback на legacy HTTP Range "
          "download.");
    case QuicServiceKind::callsSignaling:
    case QuicServiceKind::callsMedia:
      return std::nullopt;
  }
  return std::nullopt;
}

// Tells an installation that has used the per-service routing from one that knows only
// `calls_transport_mode`. The presence of a key matters, not its value: a global switch stored as
// false still gives true.
bool QuicRoutingConfig::hasRoutingPrefs(const platform::Preferences& prefs) {
  if (prefs.containsKey(kGlobalEnabledKey)) return true;
  for (auto kind : kQuicServiceKinds) {
    if (prefs.containsKey(routeModeKey(kind))) return true;
  }
  return false;
}

// Calls have one answer for two services: QUIC for either signaling or media is enough. With no
// routing keys at all, the older preference decides alone.
bool QuicRoutingConfig::shouldUseQuicForCalls(const platform::Preferences& prefs) {
  const bool legacyQuic = legacyCallPrefIsQuic(prefs);
  if (!hasRoutingPrefs(prefs)) return legacyQuic;
  if (!callKeysExist(prefs) && legacyQuic) return true;
  return desiredTransportForService(prefs, QuicServiceKind::callsSignaling) == QuicTransportKind::quic ||
         desiredTransportForService(prefs, QuicServiceKind::callsMedia) == QuicTransportKind::quic;
}

void QuicRoutingConfig::syncLegacyCallTransportPref(platform::Preferences& prefs) {
  // Without routing keys the older preference is itself the source of the choice, so it must not
  // be overwritten.
  if (!hasRoutingPrefs(prefs)) return;
  if (!callKeysExist(prefs) && legacyCallPrefIsQuic(prefs)) return;
  const QString wanted = shouldUseQuicForCalls(prefs) ? QStringLiteral("quic") : QStringLiteral("webrtc");
  // Skips the write when the value already matches, which also spares the caller a possible write
  // failure.
  if (prefs.getString(kCallsTransportModeKey) == wanted) return;
  checkWrite(prefs.setString(kCallsTransportModeKey, wanted), prefs);
}

void QuicRoutingConfig::setServiceMode(QuicServiceKind service, QuicServiceRouteMode mode) {
  auto& prefs = requirePrefs();
  // The mode is stored before the sync, because the sync reads it back from the store. If the
  // second write throws, the new mode stays stored.
  checkWrite(prefs.setString(routeModeKey(service), quicRouteModeText(mode)), prefs);
  syncLegacyCallTransportPref(prefs);
}

void QuicRoutingConfig::setGlobalEnabled(bool enabled) {
  auto& prefs = requirePrefs();
  checkWrite(prefs.setBool(kGlobalEnabledKey, enabled), prefs);
  syncLegacyCallTransportPref(prefs);
}

void QuicRoutingConfig::resetOverridesToGlobal() {
  auto& prefs = requirePrefs();
  for (auto kind : kQuicServiceKinds) {
    // Only stored keys are removed. A failed removal throws and ends the loop, leaving the earlier
    // removals in place and the sync undone.
    if (prefs.containsKey(routeModeKey(kind))) checkWrite(prefs.remove(routeModeKey(kind)), prefs);
  }
  syncLegacyCallTransportPref(prefs);
}

void QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind service, QuicTransportKind transport, const QString& label,
                                            const QuicRuntimeStatus::Changes& changes) {
  auto& map = statuses();
  auto it = map.find(service);
  // Builds on the last known status and stamps the current time. That time stamp is what later
  // makes `snapshotFromPrefs` prefer this report over a derived status.
  const QuicRuntimeStatus current = it != map.end() ? it->second : QuicRuntimeStatus::initial(service);
  const QuicRuntimeStatus next = current.copyWith(transport, label, QDateTime::currentDateTime(), changes);
  map[service] = next;
  auto* notifier = &runtimeUpdates();
  // Queued, so listeners run after this call has returned and cannot re-enter the reporter. The
  // lambda holds its own copy of the status, since the local one is gone by then and the map may
  // already hold a newer report.
  QMetaObject::invokeMethod(
      notifier, [notifier, next] { Q_EMIT notifier->runtimeUpdated(next); }, Qt::QueuedConnection);
}

void QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind service, const QString& label,
                                                    const std::optional<QString>& lastError, bool clearLastError) {
  const auto* prefs = quicRoutingState().prefs;
  // Before a store is installed the wish is unknown, so it is treated as no fallback and the
  // caller's label is used. Example: global switch on, service on `useGlobal`, library not ready
  // gives a fallback; once the library is ready the same report carries the caller's label.
  const bool fallback = prefs && isQuicDesiredForService(*prefs, service) && !isQuicTransportAvailable(service);
  QuicRuntimeStatus::Changes changes;
  changes.lastError = lastError;
  changes.clearLastError = clearLastError;
  if (fallback) {
    changes.fallbackTransport = QuicTransportKind::legacy;
    changes.reason = fallbackReasonForDesiredQuic(service);
    reportRuntimeStatus(service, QuicTransportKind::legacy, QStringLiteral("Fallback to Legacy"), changes);
  } else {
    // The new status starts from the previous one, so a fallback and reason reported earlier have
    // to be cleared explicitly.
    changes.clearFallback = true;
    changes.clearReason = true;
    reportRuntimeStatus(service, QuicTransportKind::legacy, label, changes);
  }
}

QuicRuntimeStatus QuicRoutingConfig::runtimeStatus(QuicServiceKind service) { return statuses().at(service); }

bool QuicRoutingConfig::isRealtimeTransportHealthy() {
  const auto& s = statuses().at(QuicServiceKind::realtimeChat);
  // QUIC must be the reported transport with no fallback noted; a wish for QUIC in the preferences
  // does not count.
  return s.transport == QuicTransportKind::quic && !s.fallbackTransport;
}

// Reads the preferences and the status map but writes to neither: derived statuses exist only in
// the returned snapshot and are worked out again on the next call.
QuicRoutingSnapshot QuicRoutingConfig::snapshotFromPrefs(const platform::Preferences& prefs) {
  QuicRoutingSnapshot snap;
  for (auto kind : kQuicServiceKinds) snap.modes[kind] = overrideForService(prefs, kind);
  snap.globalEnabled = isGlobalEnabled(prefs);
  const bool withPrefs = hasRoutingPrefs(prefs);
  const QString callsMode = prefs.getString(kCallsTransportModeKey).value_or(QStringLiteral("webrtc"));
  // One time for the whole snapshot, so all derived statuses carry the same stamp.
  const QDateTime now = QDateTime::currentDateTime();
  const auto& map = statuses();
  for (auto kind : kQuicServiceKinds) {
    auto it = map.find(kind);
    const QuicRuntimeStatus base = it != map.end() ? it->second : QuicRuntimeStatus::initial(kind);
    // A set `updatedAt` marks a status that came from a real report; it is passed on untouched,
    // even if the preferences have changed since.
    if (base.updatedAt) {
      snap.runtime[kind] = base;
      continue;
    }
    QuicRuntimeStatus::Changes changes;
    QuicRuntimeStatus derived;
    if (withPrefs) {
      const auto mode = snap.modes[kind];
      // The same rule as `isQuicDesiredForService`, applied to the modes and switch already read
      // into the snapshot, so its parts agree with each other.
      const bool desired =
          mode == QuicServiceRouteMode::quic || (mode == QuicServiceRouteMode::useGlobal && snap.globalEnabled);
      if (desired && !isQuicTransportAvailable(kind)) {
        changes.fallbackTransport = QuicTransportKind::legacy;
        changes.reason = fallbackReasonForDesiredQuic(kind);
        derived = base.copyWith(QuicTransportKind::legacy, QStringLiteral("Fallback to Legacy"), now, changes);
      } else if (desired) {
        // The label says "requested" because the library is ready but the service has reported
        // nothing yet.
        derived = base.copyWith(QuicTransportKind::quic, QStringLiteral("QUIC requested"), now);
      } else {
        derived = base.copyWith(QuicTransportKind::legacy, QStringLiteral("Legacy"), now);
      }
    } else if (kind == QuicServiceKind::callsSignaling || kind == QuicServiceKind::callsMedia) {
      // No routing keys exist here, so calls follow the older preference alone, and library
      // readiness is not consulted. The other services show as legacy, with their hint as the
      // reason.
      derived = callsMode == QStringLiteral("quic")
                    ? base.copyWith(QuicTransportKind::quic, QStringLiteral("Legacy call pref: QUIC"), now)
                    : base.copyWith(QuicTransportKind::legacy, QStringLiteral("Legacy"), now);
    } else {
      changes.reason = diagnosticsHintForService(kind);
      derived = base.copyWith(QuicTransportKind::legacy, QStringLiteral("Legacy"), now, changes);
    }
    snap.runtime[kind] = derived;
  }
  return snap;
}

// Throws `AppException` when no store is installed; use `snapshotFromPrefs` with a store at hand.
QuicRoutingSnapshot QuicRoutingConfig::loadSnapshot() { return snapshotFromPrefs(requirePrefs()); }

bool QuicRoutingConfig::quicLibraryReady() { return quicRoutingState().libraryReady; }
void QuicRoutingConfig::setQuicLibraryReady(bool ready) { quicRoutingState().libraryReady = ready; }

void QuicRoutingConfig::setQuicLibraryInitializer(std::function<QCoro::Task<void>()> initializer) {
  quicRoutingState().initializer = std::move(initializer);
}

QCoro::Task<bool> QuicRoutingConfig::ensureQuicLibraryInitialized() {
  // The fast path once the library is ready. A failed attempt leaves the flag false, so a later
  // call goes on to the initialisation instead of returning here.
  if (quicRoutingState().libraryReady) co_return true;
  // A named task and result: GCC 12 mishandles the temporaries of `co_return co_await ...`.
  auto attempt = quicRoutingState().initialization.run([] { return runInitialization(); });
  const bool ready = co_await attempt;
  co_return ready;
}

// The installed preferences pointer is kept, so a test that swaps stores has to call
// `setPreferences` itself.
void QuicRoutingConfig::resetForTests() {
  auto& s = quicRoutingState();
  s.statuses.clear();
  s.libraryReady = false;
  s.initializer = nullptr;
  s.initialization.reset();
}

}  // namespace tamrix
