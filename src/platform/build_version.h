#pragma once

#include <QString>

#include <optional>

namespace tamrix::platform {

// The version and build number this program reports. An installed package carries a stamp of
// its own (`share/tamrix/release.json` beside its `bin/`, written when the package is made), so
// that a package and the program in it tell one version; a run outside a package reports the
// build's (the CMake project's version and build number).
struct BuildVersion {
  QString version;
  int build = 0;
  bool operator==(const BuildVersion&) const = default;

  // This process's, read once.
  static const BuildVersion& current();
  static BuildVersion compiled();
  // The stamp of the install whose program is `executable` (".../bin/tamrix"), none without one.
  static std::optional<BuildVersion> stampOf(const QString& executable);
  // "Tamrix 1.5.5 (build 30)": what `tamrix --version` prints.
  QString versionLine() const;
};

}  // namespace tamrix::platform
