/*
 * Picks and remembers which managed host the client's HTTP, realtime and call traffic goes to, all
 * out of one static state object. Hosts come in through configuration, success reports and
 * penalties, are mostly trimmed, lower-cased and checked against the enabled managed hosts, and
 * then feed the candidate walks that produce a preferred host or a fallback chain. A call session
 * puts an owner host in front of those choices, and pinning to one server overrides them for the
 * realtime channel and for calls. Server selection measures hosts through a replaceable probe and
 * rewrites the base URL that the other methods read. Configuring anew wipes all of this except the
 * clock and the probe.
 */
#include "config/api_config.h"

#include "core/clock.h"
#include "platform/server_latency_probe.h"

#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace tamrix {

// The built-in probe's "no connection" is the selection's "unreachable".
static_assert(ApiConfig::kUnreachableLatency == ServerLatencyProbe::kUnreachable);

namespace {

// One instance holds everything that changes at run time. A host in the optional fields counts as
// absent both when unset and when empty, so readers check for both.
struct State {
  ServerHostSettings hosts;
  QString publicBaseUrl;
  QStringList enabledHosts;  // insertion-ordered, no duplicates
  bool automaticSelection = true;
  bool fallbackAllowed = true;
  // A run pinned to one server (the development override) keeps its realtime channel there too.
  bool pinnedToBaseUrl = false;
  std::optional<QString> lastHttpHost;
  std::optional<QString> lastRealtimeHost;
  std::optional<QString> lastSseHost;
  bool callSessionActive = false;
  std::optional<QString> callOwnerHost;
  QMap<QString, int64_t> penalties;  // host -> epoch ms until which it is penalised
  std::optional<std::vector<ServerLatencyResult>> latencyCache;
  std::optional<int64_t> latencyCacheAtMs;
  int streakCount = 0;
  std::optional<int64_t> streakStartMs;
  Clock* clock = nullptr;
  ApiConfig::LatencyProbe probe;

  // The clock and probe are set aside and put back because the whole object is overwritten by a
  // fresh one. Without that, a configure call would silently return to the system clock and the
  // built-in probe.
  void reset(const ServerHostSettings& h) {
    Clock* keptClock = clock;
    ApiConfig::LatencyProbe keptProbe = probe;
    *this = State{};
    hosts = h;
    publicBaseUrl = QStringLiteral("https://") + h.primaryHost;
    enabledHosts = h.managedHosts();
    clock = keptClock;
    probe = keptProbe;
  }
};

// The first use fills the state from default host settings, so getters give usable answers before
// configure has run.
State& state() {
  static State s = [] {
    State init;
    init.reset(ServerHostSettings{});
    return init;
  }();
  return s;
}

int64_t nowMs() { return ApiConfig::clock().nowMs(); }

QString trimLower(const std::optional<QString>& text) { return text ? text->trimmed().toLower() : QString(); }

QString stripApiSuffix(QString url) {
  static const QRegularExpression suffix(QStringLiteral("/api/v1/?$"));
  return url.remove(suffix);
}

}  // namespace

void ApiConfig::configure(const ServerHostSettings& hosts) { state().reset(hosts); }

// The reference points into the live state, so a later configure changes what it shows. Code that
// waits in between takes a copy, as selectBestServer does.
const ServerHostSettings& ApiConfig::hosts() { return state().hosts; }

// Only the pointer is kept, so the clock must outlive its use here. Null goes back to the system
// clock.
void ApiConfig::setClock(Clock* clock) { state().clock = clock; }

Clock& ApiConfig::clock() { return state().clock ? *state().clock : Clock::system(); }

// An empty function brings back the built-in measurement, which is chosen when measuring starts
// and not here.
void ApiConfig::setLatencyProbe(LatencyProbe probe) { state().probe = std::move(probe); }

QString ApiConfig::publicBaseUrl() { return state().publicBaseUrl; }

QString ApiConfig::baseUrl() { return state().publicBaseUrl + QStringLiteral("/api/v1"); }

void ApiConfig::applyBaseUrl(const QString& url) {
  state().publicBaseUrl = stripApiSuffix(normalizePublicBaseUrl(url));
}

// ---- canonical forms -------------------------------------------------------------------------

QString ApiConfig::normalizePublicBaseUrl(const QString& url) {
  // Empty or unparsable input comes back exactly as given, untrimmed, so callers that need a real
  // URL parse the result again.
  const QString trimmed = url.trimmed();
  QUrl uri(trimmed, QUrl::StrictMode);
  if (trimmed.isEmpty() || !uri.isValid()) return url;
  static const QRegularExpression portZero(QStringLiteral(R"(^[a-zA-Z][a-zA-Z0-9+.-]*://[^/\s?#]+:0(?=[/?#]|$))"));
  if (portZero.match(trimmed).hasMatch() || (!uri.authority().isEmpty() && uri.port() == 0)) uri.setPort(-1);
  const QString host = uri.host().toLower();
  // Further addresses are folded into the primary host only under https; a plain http URL keeps
  // its address. Only the host is replaced, so port, path and query survive.
  if (uri.scheme() == QLatin1String("https") &&
      std::find(state().hosts.furtherAddresses.begin(), state().hosts.furtherAddresses.end(), host) !=
          state().hosts.furtherAddresses.end()) {
    uri.setHost(state().hosts.primaryHost);
  }
  return uri.toString(QUrl::FullyEncoded);
}

// Goes further than normalizePublicBaseUrl: the IP fallback host is replaced by the primary too,
// and the scheme no longer matters.
QString ApiConfig::normalizeTlsSafeBaseUrl(const QString& url) {
  const QString normalized = normalizePublicBaseUrl(url);
  QUrl uri(normalized, QUrl::StrictMode);
  if (normalized.trimmed().isEmpty() || !uri.isValid()) return normalized;
  const QString host = uri.host().toLower();
  const auto& further = state().hosts.furtherAddresses;
  if (host == state().hosts.ipFallbackHost || std::find(further.begin(), further.end(), host) != further.end()) {
    uri.setHost(state().hosts.primaryHost);
  }
  return uri.toString(QUrl::FullyEncoded);
}

QString ApiConfig::normalizeApiBaseUrl(const QString& url) {
  const QUrl original(url.trimmed(), QUrl::StrictMode);
  if (url.trimmed().isEmpty() || !original.isValid()) return url;
  QUrl normalized(normalizePublicBaseUrl(url), QUrl::StrictMode);
  if (!normalized.isValid()) return url;
  normalized.setPath(original.path().isEmpty() ? QStringLiteral("/api/v1") : original.path());
  return normalized.toString(QUrl::FullyEncoded);
}

// Compares exactly, without trimming or lower-casing, so pass a host in the form that hostOf
// returns.
bool ApiConfig::isIpFallbackHost(const QString& host) { return host == state().hosts.ipFallbackHost; }

QString ApiConfig::hostOf(const QString& url) {
  const QUrl uri(normalizePublicBaseUrl(url).trimmed(), QUrl::StrictMode);
  return uri.isValid() ? uri.host().toLower() : QString();
}

bool ApiConfig::isLoopbackHost(const QString& host) {
  const QString h = host.trimmed().toLower();
  if (h == QLatin1String("localhost")) return true;
  QHostAddress address;
  return address.setAddress(h) && address.isLoopback();
}

bool ApiConfig::isAcceptableServerUrl(const QString& url) {
  const QUrl uri(url.trimmed(), QUrl::StrictMode);
  if (!uri.isValid() || uri.host().isEmpty()) return false;
  const QString scheme = uri.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return scheme == QLatin1String("http") && isLoopbackHost(uri.host());
}

// ---- routing configuration -------------------------------------------------------------------

QStringList ApiConfig::enabledRoutingHosts() { return state().enabledHosts; }

bool ApiConfig::isHostEnabled(const QString& host) { return state().enabledHosts.contains(host); }

bool ApiConfig::automaticSelection() { return state().automaticSelection; }

bool ApiConfig::fallbackAllowed() { return state().fallbackAllowed; }

void ApiConfig::setPinnedToBaseUrl(bool pinned) { state().pinnedToBaseUrl = pinned; }
bool ApiConfig::pinnedToBaseUrl() { return state().pinnedToBaseUrl; }

void ApiConfig::configureRuntimeRouting(bool automaticSelection, bool fallbackAllowed,
                                        const QStringList& enabledHosts) {
  // Unmanaged and repeated hosts are dropped, and an empty result becomes the primary host, so the
  // enabled list has at least one entry afterwards.
  State& s = state();
  QStringList next;
  for (const QString& host : enabledHosts) {
    if (_isManagedHost(host) && !next.contains(host)) next.append(host);
  }
  if (next.isEmpty()) next.append(s.hosts.primaryHost);
  // The new list must be stored before the owner is replaced below, because _fallbackManagedHost
  // reads the enabled hosts from the state. A running call whose owner has just been disabled
  // moves to the first host still enabled.
  s.enabledHosts = next;
  s.automaticSelection = automaticSelection;
  s.fallbackAllowed = fallbackAllowed;
  if (s.callOwnerHost && !s.callOwnerHost->isEmpty() && !next.contains(*s.callOwnerHost)) {
    s.callOwnerHost = _fallbackManagedHost();
  }
  _removeExpiredPenalties();
}

bool ApiConfig::_isManagedHost(const QString& host) {
  return !host.isEmpty() && state().hosts.managedHosts().contains(host);
}

// The gate for hosts reported from outside: the result is trimmed, lower-cased, managed and
// enabled, or absent. Penalties are not looked at here.
std::optional<QString> ApiConfig::_sanitizeHost(const std::optional<QString>& host) {
  const QString h = trimLower(host);
  if (h.isEmpty() || !_isManagedHost(h) || !state().enabledHosts.contains(h)) return std::nullopt;
  return h;
}

// The order is that of the managed hosts in the settings, not the order in which the enabled hosts
// were handed in.
QStringList ApiConfig::_orderedEnabledHosts() {
  QStringList out;
  for (const QString& host : state().hosts.managedHosts()) {
    if (state().enabledHosts.contains(host)) out.append(host);
  }
  return out;
}

// Only the primary and secondary hosts can appear, in that order. Signaling and DNS fallback use
// this list to keep the IP fallback host out.
QStringList ApiConfig::_enabledDomainHosts() {
  QStringList out;
  for (const QString& host : {state().hosts.primaryHost, state().hosts.secondaryHost}) {
    if (state().enabledHosts.contains(host)) out.append(host);
  }
  return out;
}

QString ApiConfig::_fallbackManagedHost() {
  const QStringList ordered = _orderedEnabledHosts();
  return ordered.isEmpty() ? state().hosts.primaryHost : ordered.first();
}

// ---- remembered hosts and penalties ----------------------------------------------------------

void ApiConfig::_removeExpiredPenalties() {
  const int64_t now = nowMs();
  auto& penalties = state().penalties;
  for (auto it = penalties.begin(); it != penalties.end();) {
    // A penalty ends at its exact end time, not one millisecond later. Erasing yields the next
    // iterator, so the loop must not advance it again in that case.
    it = it.value() <= now ? penalties.erase(it) : std::next(it);
  }
}

void ApiConfig::reportResolvedHost(const std::optional<QString>& host, const QString& kind, bool lockForCall) {
  const auto sanitized = _sanitizeHost(host);
  if (!sanitized) return;
  _removeExpiredPenalties();
  State& s = state();
  // Several kinds share one memory, so a call's HTTP request also updates the last HTTP host. An
  // unknown kind stores nothing but may still set the call owner below.
  if (kind == QLatin1String("http") || kind == QLatin1String("call_http") || kind == QLatin1String("quic_api") ||
      kind == QLatin1String("file_download")) {
    s.lastHttpHost = sanitized;
  } else if (kind == QLatin1String("ws") || kind == QLatin1String("call_signaling")) {
    s.lastRealtimeHost = sanitized;
  } else if (kind == QLatin1String("sse")) {
    s.lastSseHost = sanitized;
  }
  // The first host to lock wins: an owner already set stays, whatever later reports say.
  if (lockForCall && s.callSessionActive && (!s.callOwnerHost || s.callOwnerHost->isEmpty())) {
    s.callOwnerHost = sanitized;
  }
}

std::optional<QString> ApiConfig::lastHttpHost() { return state().lastHttpHost; }
std::optional<QString> ApiConfig::lastRealtimeHost() { return state().lastRealtimeHost; }
std::optional<QString> ApiConfig::lastSseHost() { return state().lastSseHost; }

void ApiConfig::penalizeRealtimeHost(const QString& host) {
  const auto sanitized = _sanitizeHost(host);
  if (!sanitized) return;
  State& s = state();
  // The owner of a running call is exempt, so a passing failure does not push the call's own host
  // out of the candidate walks.
  if (s.callSessionActive && s.callOwnerHost == sanitized) return;
  // The secondary host is penalised for 10 minutes, others for 5. With the clock at 1,000,000 ms,
  // the secondary is out until 1,600,000. A repeated penalty starts the window again from now and
  // does not add to the old one.
  const int64_t window = *sanitized == s.hosts.secondaryHost ? 600'000 : 300'000;
  s.penalties[*sanitized] = nowMs() + window;
}

void ApiConfig::clearRealtimePenalty(const QString& host) {
  if (const auto sanitized = _sanitizeHost(host)) state().penalties.remove(*sanitized);
}

bool ApiConfig::isHostPenalized(const QString& host) {
  // A host that is disabled or unmanaged reads as not penalised, even if an entry for it is still
  // stored.
  const auto sanitized = _sanitizeHost(host);
  if (!sanitized) return false;
  _removeExpiredPenalties();
  const auto it = state().penalties.constFind(*sanitized);
  return it != state().penalties.constEnd() && it.value() > nowMs();
}

// ---- realtime host choice and fallback chains ------------------------------------------------

std::optional<QString> ApiConfig::_preferredRealtimeManagedHost(const std::optional<QString>& currentHost) {
  State& s = state();
  // Order is preference: call owner, then the hosts last reached by realtime, SSE and HTTP, then
  // the caller's current host, then the domains. If realtime last reached the secondary but it is
  // now penalised, and HTTP last reached the primary, the walk returns the primary.
  std::vector<std::optional<QString>> candidates;
  if (s.callSessionActive && s.callOwnerHost) candidates.push_back(s.callOwnerHost);
  candidates.push_back(s.lastRealtimeHost);
  candidates.push_back(s.lastSseHost);
  candidates.push_back(s.lastHttpHost);
  if (currentHost && !currentHost->isEmpty()) candidates.push_back(currentHost);
  for (const QString& host : _enabledDomainHosts()) candidates.push_back(host);

  const QStringList domains = _enabledDomainHosts();
  _removeExpiredPenalties();
  for (const auto& candidate : candidates) {
    const QString h = trimLower(candidate);
    // The domain check means the IP fallback host is not returned, even when it was the last host
    // reached.
    if (h.isEmpty() || !_isManagedHost(h) || !s.enabledHosts.contains(h) || !domains.contains(h)) continue;
    if (s.penalties.contains(h) && s.penalties.value(h) > nowMs()) continue;
    return h;
  }
  return std::nullopt;
}

QString ApiConfig::resolvePreferredRealtimeHost(const QString& baseUrl) {
  State& s = state();
  const QString baseHost = hostOf(baseUrl);
  // Precedence matters here: a pinned run stays on its base host, and a call stays on its owner
  // without any penalty check. If no domain is free of penalties, the base host is returned even
  // if it is penalised itself.
  if (s.pinnedToBaseUrl && !baseHost.isEmpty()) return baseHost;
  if (s.callSessionActive && s.callOwnerHost && !s.callOwnerHost->isEmpty()) return *s.callOwnerHost;
  if (auto preferred = _preferredRealtimeManagedHost(baseHost.isEmpty() ? std::nullopt : std::optional(baseHost))) {
    return *preferred;
  }
  return baseHost.isEmpty() ? s.hosts.primaryHost : baseHost;
}

QStringList ApiConfig::_realtimeFallbackChain(const QString& baseUrl, bool signalingOnly) {
  State& s = state();
  if (!s.fallbackAllowed) return {};
  const QString current = hostOf(baseUrl);
  // Unlike the preferred-host walk, the last HTTP host comes before the last realtime host. With
  // the primary current, HTTP last on the secondary and no penalties, the full chain starts with
  // the secondary and continues with the remaining enabled hosts; the signaling chain ends after
  // the secondary.
  std::vector<std::optional<QString>> candidates;
  if (s.callSessionActive && s.callOwnerHost) candidates.push_back(s.callOwnerHost);
  candidates.push_back(s.lastHttpHost);
  candidates.push_back(s.lastRealtimeHost);
  candidates.push_back(s.lastSseHost);
  for (const QString& host : signalingOnly ? _enabledDomainHosts() : _orderedEnabledHosts()) candidates.push_back(host);

  const QStringList domains = _enabledDomainHosts();
  _removeExpiredPenalties();
  QStringList chain;
  for (const auto& candidate : candidates) {
    const QString h = trimLower(candidate);
    if (h.isEmpty() || !_isManagedHost(h) || !s.enabledHosts.contains(h)) continue;
    // The host in use is left out, since falling back to it would change nothing.
    if (h == current) continue;
    if (signalingOnly && !domains.contains(h)) continue;
    if (s.penalties.contains(h) && s.penalties.value(h) > nowMs()) continue;
    if (!chain.contains(h)) chain.append(h);
  }
  return chain;
}

QStringList ApiConfig::buildCallSignalingFallbackChain(const QString& baseUrl) {
  State& s = state();
  // A call with an owner gets no signaling alternatives, so its signaling is not led to another
  // host midway.
  if (s.callSessionActive && s.callOwnerHost && !s.callOwnerHost->isEmpty()) return {};
  if (!s.fallbackAllowed) return {};
  return _realtimeFallbackChain(baseUrl, true);
}

std::optional<QString> ApiConfig::firstRealtimeFallbackHost(const QString& baseUrl) {
  const QStringList signaling = buildCallSignalingFallbackChain(baseUrl);
  if (!signaling.isEmpty()) return signaling.first();
  // The wider chain is tried when signaling offers nothing, and it may include the IP fallback
  // host. During an owned call the first chain is empty, so the answer comes from here and can be
  // the owner itself if the base URL points elsewhere.
  const QStringList chain = _realtimeFallbackChain(baseUrl, false);
  if (!chain.isEmpty()) return chain.first();
  return std::nullopt;
}

QStringList ApiConfig::buildDnsFallbackChainForBaseUrl(const QString& baseUrl) {
  if (!state().fallbackAllowed) return {};
  const QString current = hostOf(baseUrl);
  const QStringList domains = _enabledDomainHosts();
  // One enabled domain offers no alternative. With both enabled, a primary base URL yields the
  // secondary, and a base host that is neither yields both. Penalties play no part.
  if (domains.size() < 2) return {};
  if (!domains.contains(current)) return domains;
  QStringList others = domains;
  others.removeAll(current);
  return others;
}

// ---- call routing session --------------------------------------------------------------------

void ApiConfig::beginCallRoutingSession(const std::optional<QString>& ownerHost) {
  State& s = state();
  s.callSessionActive = true;
  // A run pinned to one server calls through that server alone, so its host owns the session; a
  // managed host it never talks to would make every call's owner look foreign.
  if (s.pinnedToBaseUrl) {
    const QString pinned = trimLower(hostOf(publicBaseUrl()));
    if (!pinned.isEmpty()) {
      s.callOwnerHost = pinned;
      return;
    }
  }
  // A usable owner from the caller wins, then the preferred realtime host, then the first enabled
  // managed host. If a session begins without the last one having ended, the old owner is still in
  // the state and is the first candidate of the preferred walk.
  if (auto sanitized = _sanitizeHost(ownerHost)) {
    s.callOwnerHost = sanitized;
  } else if (auto preferred = _preferredRealtimeManagedHost(std::nullopt)) {
    s.callOwnerHost = preferred;
  } else {
    s.callOwnerHost = _fallbackManagedHost();
  }
}

void ApiConfig::endCallRoutingSession() {
  // Both fields are cleared together, because an owner left behind would be the first candidate
  // when the next session begins.
  state().callSessionActive = false;
  state().callOwnerHost.reset();
}

bool ApiConfig::callRoutingSessionActive() { return state().callSessionActive; }

std::optional<QString> ApiConfig::callOwnerHost() { return state().callOwnerHost; }

QString ApiConfig::buildCallScopedBaseUrl(const QString& url) {
  const QString normalized = normalizePublicBaseUrl(url);
  QUrl uri(normalized.trimmed(), QUrl::StrictMode);
  // A run pinned to one server (the loopback service, a single deployment) calls that server
  // alone: the managed host the session falls back to is not there.
  if (!uri.isValid() || uri.host().isEmpty() || !state().callSessionActive || state().pinnedToBaseUrl)
    return normalized;
  const auto& owner = state().callOwnerHost;
  // Only the host is exchanged, so port, path and query of the request stay as they were.
  if (owner && !owner->isEmpty() && *owner != uri.host().toLower()) {
    uri.setHost(*owner);
    return uri.toString(QUrl::FullyEncoded);
  }
  return normalized;
}

// ---- measurement and selection ---------------------------------------------------------------

QCoro::Task<std::vector<ServerLatencyResult>> ApiConfig::measureAllServers(QStringList hosts) {
  const QStringList managed = state().hosts.managedHosts();
  if (hosts.isEmpty()) hosts = managed;
  QStringList sortedGiven = hosts, sortedManaged = managed;
  sortedGiven.sort();
  sortedManaged.sort();
  sortedGiven.removeDuplicates();
  // Only a measurement of exactly the three managed hosts, in any order, may read or fill the
  // cache. Three entries with a repeat shrink to two after removing duplicates and fail the
  // comparison, so a partial result is not later served as the full one.
  const bool fullSet = hosts.size() == 3 && sortedGiven == sortedManaged;

  if (fullSet && state().latencyCache && state().latencyCacheAtMs &&
      nowMs() - *state().latencyCacheAtMs < std::chrono::milliseconds(kLatencyCacheLifetime).count()) {
    std::vector<ServerLatencyResult> cached = *state().latencyCache;  // a copy: the cache stays
    co_return cached;
  }

  const LatencyProbe probe = state().probe ? state().probe : LatencyProbe(&ServerLatencyProbe::measure);
  const quint16 port = state().hosts.measurePort;
  // Start every measurement before awaiting any, so they run side by side.
  std::vector<QCoro::Task<int>> running;
  running.reserve(hosts.size());
  for (const QString& host : hosts) running.push_back(probe(host, port, kConnectTimeout));
  std::vector<ServerLatencyResult> results;
  for (int i = 0; i < hosts.size(); ++i) {
    int latency = kUnreachableLatency;
    // A probe that throws counts as an unreachable host, so one failure does not lose the other
    // results.
    try {
      latency = co_await std::move(running[i]);
    } catch (...) {
      latency = kUnreachableLatency;
    }
    results.push_back({hosts[i], latency});
  }
  // Fastest first. The stable sort leaves equal latencies in the order the hosts were given.
  std::stable_sort(results.begin(), results.end(),
                   [](const ServerLatencyResult& a, const ServerLatencyResult& b) { return a.latency < b.latency; });
  if (fullSet) {
    state().latencyCache = results;
    state().latencyCacheAtMs = nowMs();
  }
  co_return results;
}

// Needed to get new numbers for the full set within the 300 seconds, since a result in which no
// host answered is cached as well.
void ApiConfig::resetLatencyCache() {
  state().latencyCache.reset();
  state().latencyCacheAtMs.reset();
}

int ApiConfig::switchStreakCount() { return state().streakCount; }

QCoro::Task<std::optional<QString>> ApiConfig::selectBestServer() {
  // This copy keeps the host names the same before and after the wait below, even if configure
  // replaces the settings meanwhile.
  const ServerHostSettings hosts = state().hosts;
  if (!state().automaticSelection) {
    // With automatic selection off, nothing is measured and the base URL is left alone; the
    // current host is only reported.
    const QString host = hostOf(state().publicBaseUrl);
    co_return host.isEmpty() ? hosts.primaryHost : host;
  }
  const QStringList ordered = _orderedEnabledHosts();
  if (ordered.isEmpty()) {
    applyBaseUrl(QStringLiteral("https://") + hosts.primaryHost);
    co_return hosts.primaryHost;
  }
  const std::vector<ServerLatencyResult> results = co_await measureAllServers(ordered);
  State& s = state();
  const bool anyUp = std::any_of(results.begin(), results.end(),
                                 [](const ServerLatencyResult& r) { return r.latency < kUnreachableLatency; });
  // With no host reachable, the base URL and the streak stay as they were, and the caller gets no
  // host.
  if (!anyUp) co_return std::nullopt;

  // A host that is not enabled was not measured and so reads as unreachable, which keeps it from
  // being compared as a candidate.
  auto latencyOf = [&](const QString& host) {
    for (const auto& r : results) {
      if (r.host == host) return r.latency;
    }
    return kUnreachableLatency;
  };
  const int a = latencyOf(hosts.primaryHost);
  const int b = latencyOf(hosts.secondaryHost);
  const bool primaryUp = a < kUnreachableLatency;
  const bool secondaryUp = b < kUnreachableLatency;
  const bool secondaryPenalized = isHostPenalized(hosts.secondaryHost);
  auto apply = [](const QString& host) {
    applyBaseUrl(QStringLiteral("https://") + host);
    return host;
  };

  if (primaryUp && secondaryUp) {
    // The secondary must beat the primary by more than 220 ms. With the primary at 400, a
    // secondary at 150 qualifies (370 < 400), but one at 180 does not (400 < 400 is false).
    const bool secondaryBetter = !secondaryPenalized && b + kSwitchMarginMs < a;
    if (secondaryBetter) {
      ++s.streakCount;
      if (!s.streakStartMs) s.streakStartMs = nowMs();
    } else {
      s.streakCount = 0;
      s.streakStartMs.reset();
    }
    const int64_t spanMs = std::chrono::milliseconds(kSwitchStreakMinSpan).count();
    // Both the count and the time span must be met. Wins at 0, 5 and 10 minutes switch on the
    // third; three wins within 2 minutes do not. The streak is not cleared by switching, so the
    // secondary stays while it keeps winning, and one lost round returns to the primary. Testing
    // secondaryBetter first also guarantees that the start time is set when it is read.
    if (secondaryBetter && nowMs() - *s.streakStartMs >= spanMs && s.streakCount >= kSwitchStreakMinCount) {
      co_return apply(hosts.secondaryHost);
    }
    co_return apply(hosts.primaryHost);
  }
  // A round in which one of the two is down is no comparison, so it breaks the streak.
  s.streakCount = 0;
  s.streakStartMs.reset();
  if (!primaryUp && secondaryUp) co_return apply(hosts.secondaryHost);
  co_return apply(hosts.primaryHost);
}

}  // namespace tamrix
