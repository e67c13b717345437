/*
 * Composes a picture's address from an emoji name and an image style. The style gives a folder, a
 * file suffix and an extension; the name appears twice, percent-encoded as a folder and reduced by
 * buildFileStem() in the file name. "High-speed train" in high contrast ends in
 * /High-speed%20train/High%20Contrast/high-speed_train_high_contrast.svg.
 */
#include "features/composer/controllers/fluent_emoji_url_builder.h"

#include <QRegularExpression>
#include <QUrl>

namespace tamrix {
namespace {

struct AssetStyle {
  const char* folder;
  const char* suffix;
  const char* extension;
};

std::optional<AssetStyle> styleOf(FluentEmojiSource source) {
  switch (source) {
    case FluentEmojiSource::microsoftColor:
      return AssetStyle{"Color", "color", "svg"};
    case FluentEmojiSource::microsoftFlat:
      return AssetStyle{"Flat", "flat", "svg"};
    case FluentEmojiSource::microsoft3D:
      return AssetStyle{"3D", "3d", "png"};
    case FluentEmojiSource::microsoftHighContrast:
      return AssetStyle{"High Contrast", "high_contrast", "svg"};
    case FluentEmojiSource::systemUnicode:
    case FluentEmojiSource::customFolder:
      break;
  }
  return std::nullopt;
}

// Encodes a single path segment: a slash inside the text becomes %2F and can't split the path.
QString component(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

QString FluentEmojiUrlBuilder::buildFileStem(const QString& name) {
  static const QRegularExpression outside(QStringLiteral("[^a-z0-9_-]+"));
  static const QRegularExpression underscores(QStringLiteral("_+"));
  QString stem = name.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
  stem.remove(outside);
  // Removing characters can leave underscores side by side: "a & b" becomes a_&_b, then a__b, then
  // a_b.
  stem.replace(underscores, QStringLiteral("_"));
  while (stem.startsWith(QLatin1Char('_'))) stem.remove(0, 1);
  while (stem.endsWith(QLatin1Char('_'))) stem.chop(1);
  return stem;
}

std::optional<QString> FluentEmojiUrlBuilder::buildMicrosoftAssetUrl(const QString& name, FluentEmojiSource source,
                                                                     const QString& baseUrl) {
  const std::optional<AssetStyle> style = styleOf(source);
  if (!style) return std::nullopt;
  // Trailing slashes are dropped from the copy, so a base with or without them gives the same
  // address.
  QString base = baseUrl;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + QLatin1Char('/') + component(name) + QLatin1Char('/') + component(QString::fromLatin1(style->folder)) +
         QLatin1Char('/') + buildFileStem(name) + QLatin1Char('_') + QString::fromLatin1(style->suffix) +
         QLatin1Char('.') + QString::fromLatin1(style->extension);
}

}  // namespace tamrix
