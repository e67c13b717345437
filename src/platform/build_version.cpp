/*
 * Finds the version to report: a JSON stamp located relative to the running executable, or the
 * compiled-in values when stampOf() finds none it can use. current() does this on its first call
 * and keeps the result.
 */
#include "platform/build_version.h"

#include "build_info.h"
#include "core/json.h"

#include <QFile>
#include <QFileInfo>

namespace tamrix::platform {

BuildVersion BuildVersion::compiled() { return {QString::fromUtf8(build::kAppVersion), build::kBuildNumber}; }

std::optional<BuildVersion> BuildVersion::stampOf(const QString& executable) {
  const QFileInfo program(executable);
  // Two steps up from the program: /opt/x/bin/tamrix gives /opt/x/share/tamrix/release.json.
  QFile file(QFileInfo(program.absolutePath()).absolutePath() + QStringLiteral("/share/tamrix/release.json"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<Json> stamp = parseJson(file.read(4096));
  if (!stamp || !stamp->is_object()) return std::nullopt;
  const auto version = stamp->find("version");
  const auto build = stamp->find("build");
  // Types are checked before get(), which would throw on a mismatch; a build of "30" in quotes
  // counts as no stamp.
  if (version == stamp->end() || !version->is_string() || build == stamp->end() || !build->is_number_integer())
    return std::nullopt;
  BuildVersion out{toQString(version->get<std::string>()).trimmed(), static_cast<int>(build->get<int64_t>())};
  if (out.version.isEmpty()) return std::nullopt;
  return out;
}

const BuildVersion& BuildVersion::current() {
  // The kernel's link to this process's program, resolved: the install it was started from.
  static const BuildVersion version =
      stampOf(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).value_or(compiled());
  return version;
}

QString BuildVersion::versionLine() const {
  return QStringLiteral("Tamrix ") + version + QStringLiteral(" (build ") + QString::number(build) + QLatin1Char(')');
}

}  // namespace tamrix::platform
