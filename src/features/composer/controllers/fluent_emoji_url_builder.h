#pragma once

#include "features/composer/controllers/fluent_emoji_catalog.h"

#include <QString>

#include <optional>

namespace tamrix {

// The address of a catalogue emoji's picture in one of the four image styles.
class FluentEmojiUrlBuilder {
public:
  // The public host of the image set; a setting, so that tests serve the pictures themselves.
  static constexpr const char* kDefaultBaseUrl =
      "https://raw.githubusercontent.com/microsoft/fluentui-emoji/main/assets";

  // None for the system glyphs and the custom folder.
  static std::optional<QString> buildMicrosoftAssetUrl(const QString& name, FluentEmojiSource source,
                                                       const QString& baseUrl = QString::fromLatin1(kDefaultBaseUrl));
  // Lower case, blanks to "_", only a-z, 0-9, "_" and "-", single "_", none at either end.
  static QString buildFileStem(const QString& name);
};

}  // namespace tamrix
