#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The pixel size of a local picture, both sides at least 1.
struct ImagePixelDimensions {
  int width = 0;
  int height = 0;
  bool operator==(const ImagePixelDimensions&) const = default;
};

// Decodes the first frame of a local image of at most 20 MiB off the main loop and gives its
// size; none for a missing, empty, larger or undecodable file. Never fails.
inline constexpr int64_t kMaxDimensionsFileBytes = 20 * 1024 * 1024;
QCoro::Task<std::optional<ImagePixelDimensions>> readLocalImagePixelDimensions(QString path);
std::optional<ImagePixelDimensions> readLocalImagePixelDimensionsNow(const QString& path);

}  // namespace tamrix
