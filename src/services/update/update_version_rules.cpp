/*
 * Holds the pure rules for versions, file names and sizes that the catalog, the signature check
 * and the update service share. Versions are compared as numbers, segment by segment, with the
 * build number as the tie-breaker. Text that does not parse yields 0 or none instead of an
 * exception, so server input can be passed in directly.
 */
#include "services/update/update_version_rules.h"

#include <QStringList>

#include <cmath>

namespace tamrix {

namespace {

// A segment too large for 64 bits fails to parse and counts as 0 too.
int64_t segmentValue(const QString& segment) {
  bool ok = false;
  const qlonglong value = segment.toLongLong(&ok, 10);
  return ok ? value : 0;
}

}  // namespace

QString UpdateVersionRules::publishedName(const QString& version) {
  return QLatin1String(kPackagePrefix) + QLatin1Char('v') + version + QLatin1String(kPackageSuffix);
}

const QRegularExpression& UpdateVersionRules::publishedNamePattern() {
  // Built once and shared. The prefix and suffix are written out here, so a change to
  // kPackagePrefix or kPackageSuffix must be repeated in this pattern.
  static const QRegularExpression pattern(QStringLiteral("tamrix-linux-x86_64-v(\\d+\\.\\d+\\.\\d+)\\.tar\\.gz"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

int UpdateVersionRules::compareSemver(const QString& a, const QString& b) {
  const QStringList left = a.split(QLatin1Char('.'));
  const QStringList right = b.split(QLatin1Char('.'));
  const qsizetype length = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < length; ++i) {
    const int64_t x = i < left.size() ? segmentValue(left[i]) : 0;
    const int64_t y = i < right.size() ? segmentValue(right[i]) : 0;
    // The first differing segment decides: "1.10.0" against "1.9.3" stops at 10 > 9 and gives 1,
    // where a text comparison would put 1.9.3 first.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int UpdateVersionRules::majorOf(const QString& version) {
  // Splitting yields at least one element even for empty text, so first() has something to return.
  return static_cast<int>(segmentValue(version.split(QLatin1Char('.')).first()));
}

bool UpdateVersionRules::isRemoteNewer(int64_t currentBuild, const QString& currentVersion, int64_t remoteBuild,
                                       const QString& remoteVersion) {
  const int order = compareSemver(remoteVersion, currentVersion);
  // The build counts only on a tie: version 1.4.0 with build 90 is not newer than 1.5.0 with build
  // 3.
  if (order != 0) return order > 0;
  return remoteBuild > currentBuild;
}

QString UpdateVersionRules::fileLabel(const QString& label) {
  QString out;
  out.reserve(label.size());
  for (const QChar c : label) {
    const bool kept = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('.') ||
                      c == QLatin1Char('+') || c == QLatin1Char('_') || c == QLatin1Char('-');
    // Replaces one for one, so the length stays: "../1.5" becomes ".._1.5", which holds no
    // separator.
    out += kept ? c : QLatin1Char('_');
  }
  return out;
}

QString UpdateVersionRules::megabytesText(int64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

std::optional<int64_t> UpdateVersionRules::positiveIntOf(const QString& text) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok, 10);
  if (!ok || value < 1) return std::nullopt;
  return value;
}

std::optional<int64_t> UpdateVersionRules::positiveIntOf(double number) {
  // NaN and infinity are turned away before the cast, as converting them to an integer is
  // undefined.
  if (!std::isfinite(number) || number < 1.0) return std::nullopt;
  return static_cast<int64_t>(number);
}

}  // namespace tamrix
