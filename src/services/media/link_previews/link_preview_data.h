#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// What a preview card shows of a link.
struct LinkPreviewData {
  QString url;
  QString host;
  std::optional<QString> title;
  std::optional<QString> description;
  std::optional<QString> imageUrl;
  std::optional<QString> siteName;

  // A title, a description or a picture; the site name and host alone are no content.
  bool hasContent() const {
    const auto filled = [](const std::optional<QString>& s) { return s && !s->isEmpty(); };
    return filled(title) || filled(description) || filled(imageUrl);
  }
  bool operator==(const LinkPreviewData&) const = default;
};

}  // namespace tamrix
