/*
 * Turns a folder of pictures into a path-sorted list of emoji assets. scanFolder() walks the tree,
 * filters by extension and asks emojiFromFileName() for the text behind the stem; files whose stem
 * gives none are left out. Both are static and keep no scan results, so a changed folder shows up
 * on the next call.
 */
#include "features/composer/controllers/custom_emoji_scanner.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tamrix {

std::optional<QString> CustomEmojiScanner::emojiFromFileName(const QString& stem) {
  const QString trimmed = stem.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const bool anyAsciiAlnum =
      std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber()); });
  // A file named by the emoji itself.
  if (!anyAsciiAlnum) return trimmed;
  // The closing separator is a lookahead, so it stays available to open the next match:
  // emoji_u1f469_200d_1f4bb gives 1f469, 200d and 1f4bb, joined into one text.
  static const QRegularExpression codePoint(QStringLiteral("(?:^|[-_\\s])(?:u|0x)?([0-9a-f]{2,6})(?=$|[-_\\s])"));
  QString text;
  bool matched = false;
  auto matches = codePoint.globalMatch(trimmed.toLower());
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    bool ok = false;
    const uint value = match.captured(1).toUInt(&ok, 16);
    // Surrogates and values past U+10FFFF are not characters, and one of them rejects the whole
    // name.
    if (!ok || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    const char32_t point = value;
    text += QString::fromUcs4(&point, 1);
    matched = true;
  }
  if (!matched) return std::nullopt;
  return text;
}

std::vector<CustomEmojiAsset> CustomEmojiScanner::scanFolder(const QString& path) {
  std::vector<CustomEmojiAsset> assets;
  if (!QFileInfo(path).isDir()) return assets;
  QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QFileInfo info = it.fileInfo();
    if (!info.isFile() || info.isSymLink()) continue;
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Skips names with no dot or with nothing before it, such as .png.
    if (dot <= 0) continue;
    const QString extension = name.mid(dot + 1).toLower();
    const bool isSvg = extension == QLatin1String("svg");
    const bool isRaster = extension == QLatin1String("png") || extension == QLatin1String("webp") ||
                          extension == QLatin1String("jpg") || extension == QLatin1String("jpeg");
    if (!isSvg && !isRaster) continue;
    const std::optional<QString> emoji = emojiFromFileName(name.left(dot));
    if (!emoji || emoji->isEmpty()) continue;
    assets.push_back(CustomEmojiAsset{*emoji, info.absoluteFilePath(), isSvg});
    // The cap ends the walk before the sort, so which files are kept depends on walk order.
    if (static_cast<int>(assets.size()) >= kMaxAssets) break;
  }
  std::sort(assets.begin(), assets.end(),
            [](const CustomEmojiAsset& a, const CustomEmojiAsset& b) { return a.path < b.path; });
  return assets;
}

}  // namespace tamrix
