#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What the updater reads from the public web site: the release catalog's answer and, when the
// catalog fails, the downloads page. Both come from outside, so both are read here alone, without
// a network, where they can be checked against whatever a server sends.
class UpdateReleaseCatalog {
public:
  UpdateReleaseCatalog() = delete;

  // The newest available release of a catalog answer (greatest version, then greatest build) as
  // the check's result map with `"source": "release_catalog"`; none when it lists none with a
  // version and a download address. `listed` tells whether the catalog lists any release at all.
  // Throws `AppException` when the answer is not a JSON object.
  static std::optional<Json> newestRelease(const QByteArray& body, const QString& currentVersion,
                                           int64_t currentBuild, bool* listed = nullptr);
  // The greatest version among the "tamrix-macos-v<x.y.z>.dmg" files the downloads page names.
  static std::optional<QString> newestOnDownloadsPage(const QString& page);
};

}  // namespace tamrix
