#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// One picture of the user's own emoji folder.
struct CustomEmojiAsset {
  QString emoji;  // from the file name
  QString path;   // absolute
  bool isSvg = false;

  bool operator==(const CustomEmojiAsset&) const = default;
};

// Reads the user's emoji folder: files named by their code points (1f600.svg,
// emoji_u1f469_200d_1f4bb.png) or by the emoji itself.
class CustomEmojiScanner {
public:
  static constexpr int kMaxAssets = 1200;

  // The emoji a file's stem names; none when it names none or a code point out of range.
  static std::optional<QString> emojiFromFileName(const QString& stem);
  // Regular files under `path` at any depth, links not followed, sorted by path; at most 1200.
  static std::vector<CustomEmojiAsset> scanFolder(const QString& path);
};

}  // namespace tamrix
