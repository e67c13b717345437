// The media library over the cache's answers: tabs and their counts, the empty states, clearing one
// kind after asking, the actions sheet of one file (its buttons, saving through the fake host,
// opening, the deletion that always answers "deleted"), the dialog's size, and screenshots.
#include "features/media_viewer/screens/media_library_screen.h"

#include "design/glass_theme_host.h"
#include "features/media_viewer/screens/media_item_actions_sheet.h"
#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/toast_recorder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::CachedMediaItem;
using tamrix::CacheStats;
using tamrix::MediaItemActionsSheet;
using tamrix::MediaLibraryScreen;
using tamrix::MediaType;
using tamrix::testing::waitUntil;

namespace {

// These coroutines return without awaiting anything, so a service call is answered at once. Each
// takes its value by copy into its own frame, which makes the answer a snapshot: a later change to
// the fixture's list shows up at the next call.
QCoro::Task<MediaLibraryScreen::Grouped> answerItems(MediaLibraryScreen::Grouped grouped) { co_return grouped; }
QCoro::Task<MediaLibraryScreen::Stats> answerStats(MediaLibraryScreen::Stats stats) { co_return stats; }
QCoro::Task<int> answerInt(int value) { co_return value; }
QCoro::Task<bool> answerBool(bool value) { co_return value; }
QCoro::Task<void> done() { co_return; }
QCoro::Task<std::optional<QString>> answerText(std::optional<QString> value) { co_return value; }

// Builds a cache entry without writing a file. The extension follows the kind: .mp4 for video,
// .jpg for image and .pdf for everything else, so a link also ends in .pdf unless the caller
// replaces the name.
CachedMediaItem cached(QString key, MediaType type, int64_t bytes, QString path = {}) {
  CachedMediaItem item;
  item.key = key;
  item.url = "https://h/" + key;
  item.fileName = key + (type == MediaType::video ? ".mp4" : type == MediaType::image ? ".jpg" : ".pdf");
  item.localPath = path;
  item.sizeBytes = bytes;
  item.mediaType = type;
  return item;
}

class MediaLibraryTest : public ::testing::Test {
protected:
  void SetUp() override { window(true); }
  // Replaces the host and, with it, whatever screens are still its children, since a QWidget
  // deletes its children. The style is completed before the host is built because the host
  // receives it in its constructor.
  void window(bool dark) {
    tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    themeHost = std::make_unique<tamrix::GlassThemeHost>(style);
    themeHost->resize(1000, 900);
    themeHost->show();
  }
  // The lambdas read the fixture's fields when they are called, not when they are made, so a test
  // can change confirmAnswer, sheetAnswer or grouped between two actions on the same screen.
  MediaLibraryScreen::Services services() {
    MediaLibraryScreen::Services s;
    s.items = [this] { return answerItems(grouped); };
    s.stats = [this] {
      MediaLibraryScreen::Stats stats;
      // Counts and sizes are summed from the same groups that the items service answers, so the
      // two cannot disagree: three videos give a count of 3 and the sum of their sizes.
      for (const auto& [type, items] : grouped) {
        CacheStats stat;
        stat.count = int64_t(items.size());
        for (const auto& item : items) stat.totalBytes += item.sizeBytes;
        stats.emplace_back(type, stat);
      }
      return answerStats(stats);
    };
    s.clearByType = [this](MediaType type) {
      // Empties the kind's list but leaves its group in place, so the next stats answer still
      // names the kind, with a count of 0. The returned 3 is fixed and does not depend on what was
      // removed.
      cleared << type;
      for (auto& [t, items] : grouped)
        if (t == type) items.clear();
      return answerInt(3);
    };
    s.confirm = [this](QString title, QString message) {
      // One question adds two strings, title then message, so a list of size 2 means the screen
      // has asked once.
      questions << title << message;
      return answerBool(confirmAnswer);
    };
    s.openItem = [this](CachedMediaItem item) {
      openedItems << item.key;
      return answerText(sheetAnswer);
    };
    return s;
  }
  // The host owns the returned screen. The first load has to end before a test reads labels or
  // items. A timeout is reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value, and the screen is returned even then.
  MediaLibraryScreen* library(bool embedded = true) {
    auto* screen = new MediaLibraryScreen(services(), embedded, themeHost.get());
    screen->setGeometry(themeHost->rect());
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    screen->show();
    EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }, 3000ms));
    return screen;
  }

  std::unique_ptr<tamrix::GlassThemeHost> themeHost;
  MediaLibraryScreen::Grouped grouped;
  QList<MediaType> cleared;
  QStringList questions;
  bool confirmAnswer = true;
  std::optional<QString> sheetAnswer;
  QStringList openedItems;
};

TEST_F(MediaLibraryTest, LinksAndOtherFilesLeaveFourEmptyTabsWithoutCounts) {
  // Both groups hold a file, so the empty tabs below come from kinds that have no tab, not from an
  // empty cache.
  grouped = {{MediaType::link, {cached("l", MediaType::link, 10)}},
             {MediaType::other, {cached("o", MediaType::other, 10)}}};
  MediaLibraryScreen* screen = library();
  for (MediaType type : MediaLibraryScreen::kTabs) {
    // With nothing to count the label is the bare emoji, without a number after it as in "🎬 3".
    EXPECT_EQ(screen->tabLabel(type), MediaLibraryScreen::emojiOf(type));
    EXPECT_TRUE(screen->itemsOf(type).empty());
  }
  EXPECT_EQ(screen->emptyText(MediaType::document), "Нет документы");
  // An empty tab offers no clear button.
  EXPECT_TRUE(screen->controlRect(MediaLibraryScreen::Control::clear).isEmpty());
  tamrix::testing::saveScreenshot(themeHost.get(), "media_library_empty_dark");

  EXPECT_EQ(MediaLibraryScreen::documentIconName(std::nullopt), "description");
  EXPECT_EQ(MediaLibraryScreen::documentIconName(QString("application/pdf")), "picture_as_pdf");
  // This type names a spreadsheet but also contains "document" and ends in "doc", and the text
  // icon has to win. The Excel type below contains neither word and gets the table.
  EXPECT_EQ(
      MediaLibraryScreen::documentIconName(QString("application/vnd.openxmlformats-officedocument.spreadsheetml.doc")),
      "article");
  EXPECT_EQ(MediaLibraryScreen::documentIconName(QString("application/vnd.ms-excel.xls")), "table_chart");
}

TEST_F(MediaLibraryTest, ClearingAKindAsksWithItsCountAndSizeThenReloads) {
  // 12.5 MB is 13107200 bytes, and the division is cut to 4369066. The last file takes the
  // remaining 4369068, so the three add up exactly and the question can show 12.5 MB.
  const int64_t third = 12.5 * 1024 * 1024 / 3;
  grouped = {{MediaType::video,
              {cached("a", MediaType::video, third), cached("b", MediaType::video, third),
               cached("c", MediaType::video, 12.5 * 1024 * 1024 - 2 * third)}}};
  MediaLibraryScreen* screen = library();
  // Tab 1 is the video tab, and the clear button works on the kind of the current tab.
  screen->setCurrentTab(1);
  EXPECT_EQ(screen->tabLabel(MediaType::video), "🎬 3");

  confirmAnswer = false;
  // The refusal goes through a real click at the button's centre, which also checks that
  // controlRect matches the area that reacts. The second round calls activate directly.
  QTest::mouseClick(screen, Qt::LeftButton, {}, screen->controlRect(MediaLibraryScreen::Control::clear).center());
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 2; }, 3000ms));
  EXPECT_EQ(questions[0], "Очистить видео?");
  EXPECT_EQ(questions[1], "Будет удалено 3 файлов (12.5 MB). Это действие нельзя отменить.");
  EXPECT_TRUE(cleared.isEmpty());
  // The one load is the first, made while library() waited; a refusal must not add another.
  EXPECT_EQ(screen->loads(), 1);

  confirmAnswer = true;
  screen->activate(MediaLibraryScreen::Control::clear);
  // Waiting for the count and for the end of loading together means the list below is read after
  // the second answer has arrived.
  ASSERT_TRUE(waitUntil([&] { return screen->loads() == 2 && !screen->isLoading(); }, 3000ms));
  EXPECT_EQ(cleared, QList<MediaType>{MediaType::video});
  EXPECT_TRUE(screen->itemsOf(MediaType::video).empty());
}

TEST_F(MediaLibraryTest, OnlyADeletionFromTheSheetReloads) {
  grouped = {{MediaType::document, {cached("doc", MediaType::document, 2048)}}};
  MediaLibraryScreen* screen = library();
  screen->setCurrentTab(3);
  screen->activate(MediaLibraryScreen::Control::item, 0);
  ASSERT_TRUE(waitUntil([&] { return openedItems.size() == 1; }, 3000ms));
  // Lets pending work run first, so a reload wrongly started by the empty answer could still show
  // up in the count.
  QCoreApplication::processEvents();
  EXPECT_EQ(screen->loads(), 1);
  sheetAnswer = QString("deleted");
  screen->activate(MediaLibraryScreen::Control::item, 0);
  ASSERT_TRUE(waitUntil([&] { return screen->loads() == 2 && !screen->isLoading(); }, 3000ms));
}

class ActionsSheetTest : public ::testing::Test {
protected:
  MediaItemActionsSheet::Services services() {
    MediaItemActionsSheet::Services s;
    s.host = &hostChannel;
    s.openFile = [this](QString path) {
      openedFiles << path;
      return done();
    };
    s.confirmRunnable = [this](QString name) {
      asked << name;
      return answerBool(false);
    };
    s.presentImage = [this](const CachedMediaItem& item) { shownImages << item.key; };
    s.navigateToChat = [this](int64_t chatId, QString messageId) {
      chats << QString("%1/%2").arg(chatId).arg(messageId);
    };
    s.deleteItem = [](QString) { return answerBool(false); };
    // Deletion is confirmed here while deleteItem reports false, which sets up the case where
    // nothing was removed.
    s.confirmDelete = [] { return answerBool(true); };
    return s;
  }
  QStringList labels(const MediaItemActionsSheet& sheet) {
    QStringList out;
    for (auto action : sheet.actions()) out << MediaItemActionsSheet::labelOf(action);
    return out;
  }

  // Order matters: the fake host takes references to the channel and the clock, so both are built
  // before it and destroyed after it.
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel hostChannel;
  tamrix::testing::FakeHost host{hostChannel, clock};
  tamrix::testing::ToastRecorder toasts{clock};
  QStringList openedFiles, asked, shownImages, chats;
};

TEST_F(ActionsSheetTest, ButtonsFollowTheChatAndTheDialogKeepsItsBounds) {
  // Only the path is set and no file is written there, so the five buttons do not depend on the
  // file being present.
  CachedMediaItem item = cached("k", MediaType::document, 100, dir.file("k.pdf"));
  MediaItemActionsSheet lone(item, services());
  EXPECT_EQ(labels(lone), (QStringList{"Открыть", "Сохранить на устройство", "Сохранить как...", "Показать в папке",
                                       "Удалить из кэша"}));
  item.chatId = 5;
  item.messageId = QString("77");
  MediaItemActionsSheet inChat(item, services());
  EXPECT_EQ(labels(inChat).size(), 6);
  EXPECT_EQ(labels(inChat)[1], "Посмотреть в чате");
  inChat.run(MediaItemActionsSheet::Action::goToChat);
  EXPECT_EQ(chats, QStringList{"5/77"});

  // 738 is 82 percent of 900, while 276 in the next check is 92 percent of 300, so the height is
  // not one fixed share of the window.
  EXPECT_EQ(MediaItemActionsSheet::dialogSize(QSize(1000, 900)), QSize(720, 738));
  EXPECT_EQ(MediaItemActionsSheet::dialogSize(QSize(300, 300)).height(), 276);
}

TEST_F(ActionsSheetTest, OpeningSavingAndDeleting) {
  // A picture opens in the viewer; a file that would run asks first, and a "no" opens nothing.
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(dir.file("p.jpg")));
  MediaItemActionsSheet image(cached("p", MediaType::image, 10, dir.file("p.jpg")), services());
  image.run(MediaItemActionsSheet::Action::open);
  EXPECT_EQ(shownImages, QStringList{"p"});

  QFile script(dir.file("run.sh"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho hi\n");
  script.close();
  CachedMediaItem runnable = cached("s", MediaType::other, 10, dir.file("run.sh"));
  // For this kind cached() would have named the file "s.pdf", so the name is replaced to match the
  // script on disk.
  runnable.fileName = "run.sh";
  MediaItemActionsSheet risky(runnable, services());
  risky.run(MediaItemActionsSheet::Action::open);
  ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }, 3000ms));
  // Gives an open that ignored the refusal a chance to be recorded before the list is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(openedFiles.isEmpty());

  // The answer is registered before the action asks for it. The toast must show the path the host
  // returned, not the path of the cached file.
  host.answer("file_handler", "saveToDownloads", QString("/home/u/Downloads/p.jpg"));
  image.run(MediaItemActionsSheet::Action::saveToDevice);
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains("Сохранено: /home/u/Downloads/p.jpg"); }, 3000ms));

  // The cache answers that nothing was deleted: the sheet still answers "deleted".
  QStringList results;
  QObject::connect(&image, &MediaItemActionsSheet::finished, [&results](const QString& r) { results << r; });
  image.run(MediaItemActionsSheet::Action::remove);
  ASSERT_TRUE(waitUntil([&] { return results.contains("deleted"); }, 3000ms));
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesMediaLibraryTest = MediaLibraryTest;
TEST_F(PicturesMediaLibraryTest, Screenshots) {
  tamrix::testing::TempDir files;
  // Each round builds a new host, because the theme is fixed when the host is made.
  for (bool dark : {true, false}) {
    window(dark);
    grouped.clear();
    std::vector<CachedMediaItem> images;
    for (int k = 0; k < 7; ++k) {
      QImage picture(300, 200, QImage::Format_RGB32);
      picture.fill(QColor::fromHsv(k * 50, 150, 200));
      const QString path = files.file(QString("i%1.jpg").arg(k));
      picture.save(path);
      images.push_back(cached(QString("i%1").arg(k), MediaType::image, 150'000 + k * 9000, path));
    }
    CachedMediaItem doc = cached("Отчёт за квартал с очень длинным названием", MediaType::document, 2'400'000);
    doc.chatName = QString("Команда");
    grouped = {{MediaType::image, images}, {MediaType::document, {doc, cached("b", MediaType::document, 1200)}}};
    // The groups must be filled before this call, since the screen loads them while library()
    // waits.
    MediaLibraryScreen* screen = library();
    const QString theme = dark ? "dark" : "light";
    // The first paint asks for the thumbnails; they decode on the pool.
    themeHost->grab();
    ASSERT_TRUE(waitUntil([&] { return screen->decodedThumbnails() == 7; }, 5000ms));
    tamrix::testing::saveScreenshot(themeHost.get(), "media_library_images_" + theme);
    screen->setCurrentTab(3);
    tamrix::testing::saveScreenshot(themeHost.get(), "media_library_documents_" + theme);
    // No service is filled in, so this sheet may be painted but none of its actions should be run.
    MediaItemActionsSheet::Services none;
    CachedMediaItem shown = images[2];
    shown.chatId = 4;
    shown.chatName = QString("Команда");
    auto* sheet = new MediaItemActionsSheet(shown, none, themeHost.get());
    // The dialog is 720 by 738 in a 1000 by 900 host, so (140, 81) centres it: 280 / 2 and 162 /
    // 2.
    sheet->setGeometry(QRect(QPoint(140, 81), MediaItemActionsSheet::dialogSize(themeHost->size())));
    sheet->show();
    tamrix::testing::saveScreenshot(themeHost.get(), "media_item_sheet_" + theme);
    delete sheet;
    delete screen;
  }
}

}  // namespace
