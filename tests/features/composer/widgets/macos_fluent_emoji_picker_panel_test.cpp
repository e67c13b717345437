// The emoji panel: pictures from the loopback image host, the stored source and folder, the
// user's folder import, and pictures of each source in both themes.
#include "features/composer/widgets/macos_fluent_emoji_picker_panel.h"

#include "design/glass_theme_host.h"
#include "features/composer/controllers/fluent_emoji_pictures.h"
#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace macos_fluent_emoji_picker_panel_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs the emoji panel against a loopback server that serves this one picture, with preferences,
// cache and picked folders in a temporary directory. open() builds a fresh panel over the same
// preferences each time, so calling it again stands for a restart and shows what was stored. The
// panel's callbacks write into fixture members, which the tests compare after each click or
// import.
const QByteArray kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'><circle cx='16' cy='16' r='14' fill='#f8c630'/></svg>";

// Creates missing parent folders, so a nested path such as "/sub/1F600.PNG" needs no preparation.
// A failed ASSERT leaves only this helper; the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class EmojiPanel : public ::testing::Test {
protected:
  void SetUp() override {
    // The only route set up. The path is written with a plain space, the same form in which
    // requestsFor() compares recorded paths.
    service.on("GET", "/microsoft/fluentui-emoji/main/assets/Grinning face/Color/grinning_face_color.svg",
               [](const auto&) { return FakeResponse::text(kSvg, 200, "image/svg+xml"); });
    ASSERT_TRUE(service.start());
    prefs = platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
  }
  // Replaces the host and so destroys the panel of the previous call; a reference returned earlier
  // must not be used afterwards.
  MacosFluentEmojiPickerPanel& open(bool dark = true) {
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(440, 340);
    auto* column = new QVBoxLayout(host.get());
    MacosFluentEmojiPickerPanel::Params params;
    params.onEmojiSelected = [this](QString emoji) { selected << emoji; };
    params.onClose = [this] { ++closes; };
    MacosFluentEmojiPickerPanel::Services services{*prefs, service.baseUrl() + "/microsoft/fluentui-emoji/main/assets",
                                                   std::make_shared<FluentEmojiPictures>(dir.file("cache"))};
    // pickedFolder is read when the panel asks, so a test sets it just before pickCustomFolder(),
    // and no real folder dialog opens.
    services.pickFolder = [this](QWidget*) { return pickedFolder; };
    services.showInfo = [this](QString text) { infos << text; };
    panel = new MacosFluentEmojiPickerPanel(params, services);
    column->addWidget(panel);
    host->show();
    return *panel;
  }
  int requestsFor(const QString& path) const {
    int n = 0;
    for (const auto& r : service.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  TempDir dir;
  FakeService service;
  std::unique_ptr<platform::Preferences> prefs;
  // Declared after the directory, the service and the preferences, so the panel is gone before
  // they are.
  std::unique_ptr<GlassThemeHost> host;
  MacosFluentEmojiPickerPanel* panel = nullptr;
  QStringList selected;
  QStringList infos;
  int closes = 0;
  QString pickedFolder;
};

TEST_F(EmojiPanel, PicturesComeFromTheImageHostWithoutCredentialsAndACellGivesItsText) {
  MacosFluentEmojiPickerPanel& p = open();
  EXPECT_EQ(p.source(), FluentEmojiSource::microsoftColor);
  ASSERT_EQ(p.cells().size(), 18u);
  // Loading is asynchronous, so the event loop runs until the picture arrives. The count settles
  // at 1 because only one of the 18 cells has a picture on the server.
  ASSERT_TRUE(waitUntil([&] { return p.loadedPictureCount() == 1; }));
  const QString path = "/microsoft/fluentui-emoji/main/assets/Grinning face/Color/grinning_face_color.svg";
  EXPECT_EQ(requestsFor(path), 1);
  for (const auto& r : service.requests()) {
    // Header names are case-insensitive, so they are lowered before the comparison. The check
    // covers each recorded request, not just the one that succeeded.
    for (const auto& [name, value] : r.headers) {
      EXPECT_NE(name.toLower(), "authorization") << r.path.toStdString();
      EXPECT_NE(name.toLower(), "cookie") << r.path.toStdString();
    }
  }
  EXPECT_FALSE(p.cells()[0]->icon().isNull());
  EXPECT_FALSE(saveScreenshot(host.get(), "emoji_panel_color_dark").isEmpty());

  p.cells()[3]->click();
  EXPECT_EQ(selected, QStringList{QStringLiteral("😁")});
  p.dragHandle()->click();
  EXPECT_EQ(closes, 1);
  p.selectCategory(1);
  ASSERT_EQ(p.cells().size(), 13u);
  // The heart exclamation is two code points, and the variation selector U+FE0F must survive into
  // the text that the cell gives.
  EXPECT_EQ(p.cells()[8]->property("emoji").toString(), QString::fromUtf8("\u2763\uFE0F"));
}

TEST_F(EmojiPanel, TheSourceAndTheFolderAreStoredAndRestored) {
  open().setSource(FluentEmojiSource::systemUnicode);
  EXPECT_EQ(prefs->getString(MacosFluentEmojiPickerPanel::kSourcePreference), QStringLiteral("systemUnicode"));
  // A new panel over the same preferences: the source can only have come from the stored value.
  EXPECT_EQ(open().source(), FluentEmojiSource::systemUnicode);
  EXPECT_EQ(panel->importButtonTooltip(), QStringLiteral("Добавить пользовательский набор эмодзи"));
  // No assets: the custom source cannot be chosen.
  panel->setSource(FluentEmojiSource::customFolder);
  EXPECT_EQ(panel->source(), FluentEmojiSource::systemUnicode);

  // An empty folder changes nothing.
  pickedFolder = dir.file("empty");
  QDir().mkpath(pickedFolder);
  // The folder has a file, but none named by a code point, so the import reports this and keeps
  // the source.
  write(pickedFolder + "/readme.txt", "x");
  panel->pickCustomFolder();
  EXPECT_EQ(infos, QStringList{QStringLiteral("Не найдено emoji в формате codepoint (пример: 1f600.svg)")});
  EXPECT_EQ(panel->source(), FluentEmojiSource::systemUnicode);

  pickedFolder = dir.file("mine");
  write(pickedFolder + "/1f600.svg", kSvg);
  // Subfolders are searched and case does not matter in the name or the extension. The file is
  // empty, so it is counted by name and not by content.
  write(pickedFolder + "/sub/1F600.PNG", QByteArray());
  // "smile" is not a hexadecimal code point, so this file is skipped and the total stays at 2.
  write(pickedFolder + "/smile.png", QByteArray());
  panel->pickCustomFolder();
  EXPECT_EQ(infos.back(), QStringLiteral("Кастомный набор подключен: 2 иконок"));
  EXPECT_EQ(panel->source(), FluentEmojiSource::customFolder);
  ASSERT_EQ(panel->cells().size(), 2u);
  // Two files for the same code point are not merged: each has its own cell, and both give the
  // same emoji.
  for (QToolButton* cell : panel->cells()) EXPECT_EQ(cell->property("emoji").toString(), QStringLiteral("😀"));
  EXPECT_EQ(panel->availableSources().back(), FluentEmojiSource::customFolder);
  EXPECT_EQ(prefs->getString(MacosFluentEmojiPickerPanel::kFolderPreference), pickedFolder);
  EXPECT_FALSE(saveScreenshot(host.get(), "emoji_panel_custom_dark").isEmpty());

  EXPECT_EQ(open(false).source(), FluentEmojiSource::customFolder);
  EXPECT_EQ(panel->importButtonTooltip(), QStringLiteral("Выбрать другую папку эмодзи"));

  // The folder went away: this panel falls back, the stored choice stays.
  ASSERT_TRUE(QDir(pickedFolder).removeRecursively());
  // The fallback is the colour source, not the system one that was chosen before the import.
  EXPECT_EQ(open(false).source(), FluentEmojiSource::microsoftColor);
  EXPECT_EQ(prefs->getString(MacosFluentEmojiPickerPanel::kSourcePreference), QStringLiteral("customFolder"));
  EXPECT_EQ(panel->importButtonTooltip(), QStringLiteral("Выбрать другую папку эмодзи"));
  EXPECT_FALSE(saveScreenshot(host.get(), "emoji_panel_color_light").isEmpty());
}

}  // namespace

}  // namespace macos_fluent_emoji_picker_panel_test
