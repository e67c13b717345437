#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// Where the emoji panel's pictures come from, in the order of its source buttons.
enum class FluentEmojiSource {
  microsoftColor,
  microsoftFlat,
  microsoft3D,
  microsoftHighContrast,
  systemUnicode,
  customFolder
};

struct FluentEmojiItem {
  QString emoji;  // the text that is inserted
  QString name;   // the asset name, which also names the image files
};

struct FluentEmojiCategory {
  QString icon;
  std::vector<FluentEmojiItem> items;
};

// The emoji panel's fixed catalogue of 86 emoji in six categories, and the names and labels of
// its sources.
class FluentEmojiCatalog {
public:
  static const std::vector<FluentEmojiCategory>& categories();
  static int itemCount();

  static QString sourceName(FluentEmojiSource source);
  // The value whose name equals `name` exactly; `microsoftColor` for none or an unknown name.
  static FluentEmojiSource sourceFromName(const std::optional<QString>& name);
  static QString sourceLabel(FluentEmojiSource source);
};

}  // namespace tamrix
