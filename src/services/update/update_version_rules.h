#pragma once

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// How the updater compares dotted versions and names its files.
class UpdateVersionRules {
public:
  UpdateVersionRules() = delete;

  // The release package the build makes (`cpack`): "tamrix-linux-x86_64-v<version>.tar.gz" as
  // published; kept locally without the "v" ("tamrix-linux-x86_64-<label>.tar.gz").
  static constexpr const char* kPackagePrefix = "tamrix-linux-x86_64-";
  static constexpr const char* kPackageSuffix = ".tar.gz";
  static QString publishedName(const QString& version);
  // Matches a published name anywhere in a text, case-insensitively; group 1 is the version.
  static const QRegularExpression& publishedNamePattern();

  // Negative, zero or positive. Segments are split at "." and read as decimal integers; one that
  // is not an integer ("0-beta") counts as 0, and a missing one as 0, so "1.5" equals "1.5.0".
  static int compareSemver(const QString& a, const QString& b);
  // The first segment as an integer, 0 when it is not one.
  static int majorOf(const QString& version);
  // A greater remote version is newer; on equal versions only a greater build is.
  static bool isRemoteNewer(int64_t currentBuild, const QString& currentVersion, int64_t remoteBuild,
                            const QString& remoteVersion);
  // A server's version label as a piece of a file name: every character outside
  // [0-9A-Za-z.+_-] becomes "_", so that no label names a path outside the updates folder.
  static QString fileLabel(const QString& label);
  // "50.00 MB" for 52428800 bytes (whole MiB, two decimals).
  static QString megabytesText(int64_t bytes);
  // A positive integer out of a JSON-ish value's text or number: " 42 " gives 42, 2.9 gives 2;
  // zero, negatives, fractions below 1 and anything else give none.
  static std::optional<int64_t> positiveIntOf(const QString& text);
  static std::optional<int64_t> positiveIntOf(double number);
};

}  // namespace tamrix
