/*
 * Holds the emoji panel's catalogue as constant data and converts its picture sources to and from
 * text. The catalogue is built on first use and shared by reference, and the count is derived from
 * it. Source names make a round trip: sourceFromName() finds a source by comparing against what
 * sourceName() returns, while sourceLabel() gives the text for display.
 */
#include "features/composer/controllers/fluent_emoji_catalog.h"

namespace tamrix {
namespace {

// Both literals are read as UTF-8, which the emoji need since they lie outside Latin-1.
FluentEmojiItem item(const char* emoji, const char* name) {
  return FluentEmojiItem{QString::fromUtf8(emoji), QString::fromUtf8(name)};
}

}  // namespace

// The local static is filled once, on the first call, and C++ makes that initialisation
// thread-safe. The reference stays valid while the program runs, so callers need not copy the
// catalogue.
const std::vector<FluentEmojiCategory>& FluentEmojiCatalog::categories() {
  // An item's spelling and case carry over into the folder part of its picture's address: "Map of
  // japan" becomes Map%20of%20japan. Some emoji carry U+FE0F after the base character, which asks
  // for the emoji form instead of the plain text one.
  static const std::vector<FluentEmojiCategory> catalogue{
      {QStringLiteral("sentiment_satisfied_alt_outlined"),
       {item("😀", "Grinning face"), item("😃", "Grinning face with big eyes"),
        item("😄", "Grinning face with smiling eyes"), item("😁", "Beaming face with smiling eyes"),
        item("😅", "Grinning face with sweat"), item("😂", "Face with tears of joy"),
        item("🙄", "Face with rolling eyes"), item("🤨", "Face with raised eyebrow"), item("🤗", "Hugging face"),
        item("🥳", "Partying face"), item("😘", "Face blowing a kiss"), item("😋", "Face savoring food"),
        item("🤓", "Nerd face"), item("😠", "Angry face"), item("😢", "Crying face"), item("😭", "Loudly crying face"),
        item("🥵", "Hot face"), item("🥶", "Cold face")}},
      {QStringLiteral("favorite_border_rounded"),
       {item("💙", "Blue heart"), item("🧡", "Orange heart"), item("💚", "Green heart"), item("🖤", "Black heart"),
        item("🩵", "Light blue heart"), item("💔", "Broken heart"), item("💝", "Heart with ribbon"),
        item("💘", "Heart with arrow"), item("\u2763\uFE0F", "Heart exclamation"), item("💯", "Hundred points"),
        item("🌟", "Glowing star"), item("🔥", "Fire"), item("🎉", "Party popper")}},
      {QStringLiteral("pets_outlined"),
       {item("🐶", "Dog face"), item("🐱", "Cat face"), item("🦊", "Fox"), item("🐻", "Bear"), item("🐼", "Panda"),
        item("🐨", "Koala"), item("🦁", "Lion"), item("🐵", "Monkey face"), item("🐧", "Penguin"), item("🐬", "Dolphin"),
        item("🐸", "Frog"), item("🦋", "Butterfly")}},
      {QStringLiteral("fastfood_outlined"),
       {item("🍏", "Green apple"), item("🍌", "Banana"), item("🍇", "Grapes"), item("🫐", "Blueberries"),
        item("🍒", "Cherries"), item("🥝", "Kiwi fruit"), item("🥑", "Avocado"), item("🥕", "Carrot"),
        item("🍔", "Hamburger"), item("🍟", "French fries"), item("🌭", "Hot dog"), item("🎂", "Birthday cake")}},
      {QStringLiteral("flight_outlined"),
       {item("\u2708\uFE0F", "Airplane"), item("🚗", "Automobile"), item("🚄", "High-speed train"),
        item("\U0001F6F3\uFE0F", "Passenger ship"), item("⚓", "Anchor"), item("🧭", "Compass"),
        item("🌍", "Globe showing europe-africa"), item("🌎", "Globe showing americas"),
        item("🌏", "Globe showing asia-australia"), item("🗾", "Map of japan"), item("🎈", "Balloon"),
        item("📦", "Package")}},
      {QStringLiteral("devices_other_outlined"),
       {item("💻", "Laptop"), item("\U0001F5A5\uFE0F", "Desktop computer"), item("📱", "Mobile phone"),
        item("📷", "Camera"), item("🎥", "Movie camera"), item("🎧", "Headphone"), item("\U0001F579\uFE0F", "Joystick"),
        item("🎤", "Microphone"), item("🎵", "Musical note"), item("🎸", "Guitar"), item("🔋", "Battery"),
        item("🔌", "Electric plug"), item("💡", "Light bulb"), item("💎", "Gem stone"), item("🔑", "Key"),
        item("🔒", "Locked"), item("🔍", "Magnifying glass tilted left"), item("📎", "Paperclip"), item("👑", "Crown")}},
  };
  return catalogue;
}

// Sums the category sizes, so it follows edits to the catalogue: 18 + 13 + 12 + 12 + 12 + 19 = 86.
int FluentEmojiCatalog::itemCount() {
  int n = 0;
  for (const FluentEmojiCategory& category : categories()) n += static_cast<int>(category.items.size());
  return n;
}

// These strings are the keys sourceFromName() matches, so after changing one, the old name
// resolves to `microsoftColor`.
QString FluentEmojiCatalog::sourceName(FluentEmojiSource source) {
  switch (source) {
    case FluentEmojiSource::microsoftColor:
      return QStringLiteral("microsoftColor");
    case FluentEmojiSource::microsoftFlat:
      return QStringLiteral("microsoftFlat");
    case FluentEmojiSource::microsoft3D:
      return QStringLiteral("microsoft3D");
    case FluentEmojiSource::microsoftHighContrast:
      return QStringLiteral("microsoftHighContrast");
    case FluentEmojiSource::systemUnicode:
      return QStringLiteral("systemUnicode");
    // Leaves the switch for the return below, which also covers a value outside the enumerators.
    // With no default case, compilers can warn when a new source is missing here.
    case FluentEmojiSource::customFolder:
      break;
  }
  return QStringLiteral("customFolder");
}

FluentEmojiSource FluentEmojiCatalog::sourceFromName(const std::optional<QString>& name) {
  if (!name) return FluentEmojiSource::microsoftColor;
  // The sources are listed by hand, so a new one must be added here too, or its name would come
  // back as `microsoftColor`. The match is case-sensitive: "systemunicode" is unknown.
  for (FluentEmojiSource source :
       {FluentEmojiSource::microsoftColor, FluentEmojiSource::microsoftFlat, FluentEmojiSource::microsoft3D,
        FluentEmojiSource::microsoftHighContrast, FluentEmojiSource::systemUnicode, FluentEmojiSource::customFolder}) {
    if (sourceName(source) == *name) return source;
  }
  return FluentEmojiSource::microsoftColor;
}

// Kept apart from sourceName() so that the wording can change without affecting the lookup by
// name.
QString FluentEmojiCatalog::sourceLabel(FluentEmojiSource source) {
  switch (source) {
    case FluentEmojiSource::microsoftColor:
      return QStringLiteral("Microsoft Fluent Color");
    case FluentEmojiSource::microsoftFlat:
      return QStringLiteral("Microsoft Fluent Flat");
    case FluentEmojiSource::microsoft3D:
      return QStringLiteral("Microsoft Fluent 3D");
    case FluentEmojiSource::microsoftHighContrast:
      return QStringLiteral("Microsoft Fluent High Contrast");
    case FluentEmojiSource::systemUnicode:
      return QStringLiteral("Системные Unicode");
    case FluentEmojiSource::customFolder:
      break;
  }
  return QStringLiteral("Пользовательский набор");
}

}  // namespace tamrix
