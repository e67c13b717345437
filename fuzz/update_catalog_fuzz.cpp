// What the updater reads from the public web site (`UpdateReleaseCatalog`): the release catalog's
// answer and the downloads page it falls back to. The input is both: a catalog answer, and the
// same bytes as a page. The release picked is an available one with a version and an address,
// none greater than it; the page's version is one the page names as a file, none greater.

#include "core/errors/app_exception.h"
#include "fuzz_support.h"
#include "services/update/update_release_catalog.h"
#include "services/update/update_version_rules.h"

namespace {

using tamrix::Json;
using tamrix::UpdateReleaseCatalog;
using tamrix::UpdateVersionRules;

QString textOf(const Json& value) {
  if (value.is_string()) return tamrix::toQString(value.get<std::string>()).trimmed();
  if (value.is_number_integer()) return QString::number(value.get<int64_t>());
  if (value.is_number()) return QString::number(value.get<double>());
  return {};
}

void readCatalog(const QByteArray& body) {
  std::optional<Json> picked;
  bool listed = false;
  try {
    picked = UpdateReleaseCatalog::newestRelease(body, QStringLiteral("1.0.0"), 7, &listed);
  } catch (const tamrix::AppException&) {
    const std::optional<Json> parsed = tamrix::parseJson(body);
    TAMRIX_FUZZ_CHECK(!parsed || !parsed->is_object());
    return;
  }
  if (!picked) return;
  TAMRIX_FUZZ_CHECK(listed);
  TAMRIX_FUZZ_CHECK((*picked)["source"] == "release_catalog");
  const QString version = tamrix::toQString((*picked)["latestVersion"].get<std::string>());
  TAMRIX_FUZZ_CHECK(!version.isEmpty());
  TAMRIX_FUZZ_CHECK((*picked)["updateAvailable"] ==
                    UpdateVersionRules::isRemoteNewer(7, QStringLiteral("1.0.0"),
                                                      (*picked)["latestBuild"].get<int64_t>(), version));
  const Json catalog = *tamrix::parseJson(body);
  bool found = false;
  for (const Json& release : catalog["releases"]) {
    if (!release.is_object()) continue;
    if (release.contains("available") && release["available"] == Json(false)) continue;
    const QString v = release.contains("version") ? textOf(release["version"]) : QString();
    const QString url = release.contains("downloadUrl") ? textOf(release["downloadUrl"]) : QString();
    if (v.isEmpty() || url.isEmpty()) continue;
    TAMRIX_FUZZ_CHECK(UpdateVersionRules::compareSemver(v, version) <= 0);
    found = found || (v == version && release["downloadUrl"] == (*picked)["downloadUrl"]);
  }
  TAMRIX_FUZZ_CHECK(found);
}

void readPage(const QString& page) {
  const std::optional<QString> newest = UpdateReleaseCatalog::newestOnDownloadsPage(page);
  if (!newest) return;
  TAMRIX_FUZZ_CHECK(page.contains(QStringLiteral("tamrix-linux-x86_64-v") + *newest + QStringLiteral(".tar.gz"),
                                  Qt::CaseInsensitive));
  // A version that names a file stays within the digits and dots of the file's name.
  for (const QChar c : *newest) TAMRIX_FUZZ_CHECK(c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
  TAMRIX_FUZZ_CHECK(UpdateVersionRules::fileLabel(*newest) == *newest);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  readCatalog(input);
  readPage(QString::fromUtf8(input));
  return 0;
}
