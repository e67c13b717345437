// The pictures' addresses per style and the file stems of asset names.
#include "features/composer/controllers/fluent_emoji_url_builder.h"

#include <gtest/gtest.h>

namespace fluent_emoji_url_builder_test {

using namespace tamrix;

// Checks the two steps that lead from an asset's name to its picture's address.
// buildMicrosoftAssetUrl joins a base, a folder named after the asset, a style folder and a file
// name, and gives no address for the two sources that are not Microsoft styles. buildFileStem
// makes the first part of that file name and is tested by itself with awkward names.
TEST(FluentEmojiUrlBuilder, EachStyleHasItsFolderSuffixAndExtension) {
  const QString base = QStringLiteral("http://127.0.0.1:4567/microsoft/fluentui-emoji/main/assets/");
  struct Case {
    FluentEmojiSource source;
    std::optional<QString> url;
  };
  for (const Case& k : {
           // The name is used in two forms: the folder keeps its case and has the space
           // percent-encoded, while the file has it in lower case with underscores. The 3D style
           // is the one that ends in .png.
           Case{FluentEmojiSource::microsoftColor,
                QStringLiteral("http://127.0.0.1:4567/microsoft/fluentui-emoji/main/assets/Grinning%20face/Color/"
                               "grinning_face_color.svg")},
           Case{FluentEmojiSource::microsoftFlat,
                QStringLiteral("http://127.0.0.1:4567/microsoft/fluentui-emoji/main/assets/Grinning%20face/Flat/"
                               "grinning_face_flat.svg")},
           Case{FluentEmojiSource::microsoft3D, QStringLiteral("http://127.0.0.1:4567/microsoft/fluentui-emoji/main/"
                                                               "assets/Grinning%20face/3D/grinning_face_3d.png")},
           Case{FluentEmojiSource::microsoftHighContrast,
                QStringLiteral("http://127.0.0.1:4567/microsoft/fluentui-emoji/main/assets/Grinning%20face/"
                               "High%20Contrast/grinning_face_high_contrast.svg")},
           Case{FluentEmojiSource::systemUnicode, std::nullopt},
           Case{FluentEmojiSource::customFolder, std::nullopt},
       }) {
    EXPECT_EQ(FluentEmojiUrlBuilder::buildMicrosoftAssetUrl(QStringLiteral("Grinning face"), k.source, base), k.url)
        << FluentEmojiCatalog::sourceName(k.source).toStdString();
  }
  // Without a base argument the default one applies, so just the end of the address is compared.
  EXPECT_TRUE(FluentEmojiUrlBuilder::buildMicrosoftAssetUrl(QStringLiteral("Grinning face"),
                                                            FluentEmojiSource::microsoftHighContrast)
                  ->endsWith(QStringLiteral("/microsoft/fluentui-emoji/main/assets/Grinning%20face/High%20Contrast/"
                                            "grinning_face_high_contrast.svg")));
}

TEST(FluentEmojiUrlBuilder, FileStemsKeepOnlyLettersDigitsUnderscoresAndHyphens) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Spaces at the ends go, and a run inside becomes one underscore: "  Face  with (tears) " gives
  // face_with_tears. Letters outside ASCII are dropped, not replaced, so the ñ vanishes from
  // "piata". A name of underscores alone leaves an empty stem.
  for (const Case& k : {
           Case{"Globe showing europe-africa", "globe_showing_europe-africa"},
           Case{"Magnifying glass tilted left", "magnifying_glass_tilted_left"},
           Case{"High-speed train", "high-speed_train"},
           Case{"  Face  with (tears) ", "face_with_tears"},
           Case{"Piñata!", "piata"},
           Case{"___", ""},
       }) {
    EXPECT_EQ(FluentEmojiUrlBuilder::buildFileStem(QString::fromUtf8(k.name)), QString::fromUtf8(k.stem)) << k.name;
  }
}

}  // namespace fluent_emoji_url_builder_test
