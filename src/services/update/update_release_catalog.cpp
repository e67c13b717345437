/*
 * Picks the newest release out of two kinds of server text, a JSON catalog and a downloads page,
 * and leaves the ordering of versions to UpdateVersionRules. Catalog entries are filtered first,
 * then compared by version and build, and the winner is rewritten as the update check's result
 * map. Unusable entries are skipped, while a body that is no JSON object throws.
 */
#include "services/update/update_release_catalog.h"

#include "core/errors/app_exception.h"
#include "services/update/update_version_rules.h"

#include <QRegularExpression>

namespace tamrix {

namespace {

// A text or number field as trimmed text; none when absent, null or of another kind.
std::optional<QString> releaseTextOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return toQString(it->get<std::string>()).trimmed();
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  // A version given as a bare number still works: 1.5 becomes "1.5", which compares equal to
  // "1.5.0".
  if (it->is_number()) return QString::number(it->get<double>());
  return std::nullopt;
}

// "build" is consulted only when "buildNumber" is absent or null. A "buildNumber" that is present
// but unreadable, such as "abc" or 12.5, gives 0 without a look at "build".
int64_t releaseBuildOf(const Json& release) {
  auto it = release.find("buildNumber");
  if (it == release.end() || it->is_null()) it = release.find("build");
  if (it == release.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    bool ok = false;
    const qlonglong value = toQString(it->get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? value : 0;
  }
  return 0;
}

}  // namespace

std::optional<Json> UpdateReleaseCatalog::newestRelease(const QByteArray& body, const QString& currentVersion,
                                                        int64_t currentBuild, bool* listed) {
  // Set before parsing, so the caller's flag has a defined value even when this throws.
  if (listed) *listed = false;
  const std::optional<Json> decoded = parseJson(body);
  if (!decoded || !decoded->is_object()) throw AppException(QStringLiteral("Release catalog answer is not an object"));
  auto releases = decoded->find("releases");
  if (releases == decoded->end() || !releases->is_array() || releases->empty()) return std::nullopt;
  // True with a result of none means that releases were listed but none was usable, which differs
  // from an empty catalog.
  if (listed) *listed = true;
  // Points into `decoded`, which therefore has to live until the result is built.
  const Json* best = nullptr;
  QString bestVersion;
  int64_t bestBuild = 0;
  for (const Json& release : *releases) {
    if (!release.is_object()) continue;
    auto available = release.find("available");
    // Only an explicit boolean false hides a release; a missing flag or one of another type leaves
    // it in.
    if (available != release.end() && available->is_boolean() && !available->get<bool>()) continue;
    const std::optional<QString> version = releaseTextOf(release, "version");
    const std::optional<QString> downloadUrl = releaseTextOf(release, "downloadUrl");
    if (!version || version->isEmpty() || !downloadUrl || downloadUrl->isEmpty()) continue;
    const int64_t build = releaseBuildOf(release);
    const int order = best ? UpdateVersionRules::compareSemver(*version, bestVersion) : 1;
    // Of 1.4.0 build 7, 1.4 build 9 and 1.3.9 build 50, the second wins: it ties on version and
    // has the greater build, and the third loses on version whatever its build. On a full tie the
    // earlier entry stays.
    if (!best || order > 0 || (order == 0 && build > bestBuild)) {
      best = &release;
      bestVersion = *version;
      bestBuild = build;
    }
  }
  if (!best) return std::nullopt;
  Json result = Json::object();
  result["updateAvailable"] = UpdateVersionRules::isRemoteNewer(currentBuild, currentVersion, bestBuild, bestVersion);
  result["currentVersion"] = toStd(currentVersion);
  result["currentBuild"] = currentBuild;
  result["latestVersion"] = toStd(bestVersion);
  result["latestBuild"] = bestBuild;
  // Copied as the catalog wrote it, untrimmed. Indexing a const object needs the key to exist,
  // which the loop has checked for `best`.
  result["downloadUrl"] = (*best)["downloadUrl"];
  for (const char* key : {"fileSizeBytes", "fileSize", "sha256"}) {
    auto it = best->find(key);
    if (it != best->end() && !it->is_null()) result[key] = *it;
  }
  auto changelog = best->find("changelog");
  if (changelog != best->end() && changelog->is_array()) result["changelog"] = *changelog;
  result["source"] = "release_catalog";
  return result;
}

std::optional<QString> UpdateReleaseCatalog::newestOnDownloadsPage(const QString& page) {
  const QRegularExpression& published = UpdateVersionRules::publishedNamePattern();
  std::optional<QString> best;
  for (auto it = published.globalMatch(page); it.hasNext();) {
    const QString version = it.next().captured(1);
    // A file named twice, as in a link's address and its text, compares equal and changes nothing.
    if (!best || UpdateVersionRules::compareSemver(version, *best) > 0) best = version;
  }
  return best;
}

}  // namespace tamrix
