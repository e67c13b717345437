// The image viewer's rules without a window: the pages it shows, the chip, zoom steps, the drag
// that closes it, the busy overlay, the actions menu and the edit mode's turns and caption.
#include "features/media_viewer/controllers/image_viewer_state.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// Sets only the URL and the message id, so a test that needs a caption, a name or file info adds
// it to the returned item. The default id 0 stands for an item without a message, which is enough
// to keep "Удалить" out of the menu.
MediaGalleryItem picture(QString url, int64_t messageId = 0) {
  MediaGalleryItem item;
  item.url = std::move(url);
  item.messageId = messageId;
  return item;
}

// The fixed message id 9 means a video made here meets the message-id condition of the menu
// without further setup.
MediaGalleryItem video(QString url) {
  MediaGalleryItem item = picture(std::move(url), 9);
  item.isVideo = true;
  return item;
}

// The flags such as canDelete, the hero tag and the cache lookup keep their defaults. They must be
// set on the returned inputs before the state is built from them, as the tests below do.
ImageViewerState::Inputs inputsOf(std::vector<MediaGalleryItem> items, int initial = 0) {
  ImageViewerState::Inputs inputs;
  inputs.items = std::move(items);
  inputs.initialIndex = initial;
  return inputs;
}

TEST(ImageViewerState, OnePictureWithAHeroTagIsOneViewWithoutPager) {
  ImageViewerState::Inputs single = inputsOf({picture("https://h/a.jpg")});
  // The tag is the only difference from the untagged state below, so the pair shows that a lone
  // item is not enough for the single view. The chip reads the same in both.
  single.heroTag = QStringLiteral("image_1_https://h/a.jpg");
  ImageViewerState tagged(single);
  EXPECT_TRUE(tagged.isSingleView());
  EXPECT_FALSE(tagged.showsArrows());
  EXPECT_FALSE(tagged.showsStrip());
  EXPECT_EQ(tagged.chipText(), QStringLiteral("Просмотр"));

  ImageViewerState untagged(inputsOf({picture("https://h/a.jpg")}));
  EXPECT_FALSE(untagged.isSingleView());
  EXPECT_EQ(untagged.chipText(), QStringLiteral("Просмотр"));
  // Edit mode takes the chip over, so its text depends on the mode as well as on the pages.
  untagged.setEditMode(true);
  EXPECT_EQ(untagged.chipText(), QStringLiteral("Редактирование"));
}

TEST(ImageViewerState, PagesMoveWithinBoundsAndVideoPagesAreLeftLikeAnyOther) {
  std::vector<MediaGalleryItem> seven;
  // The video sits at index 4 between pictures. Starting at 3, one step must land on it and the
  // next must leave it for 5.
  for (int k = 0; k < 7; ++k) seven.push_back(k == 4 ? video("https://h/v.mp4") : picture("https://h/p.jpg"));
  ImageViewerState state(inputsOf(seven, 3));
  // The index counts from 0 and the chip from 1, so index 3 of seven items reads "4 / 7".
  EXPECT_EQ(state.chipText(), QStringLiteral("4 / 7"));
  EXPECT_TRUE(state.canGoPrevious() && state.canGoNext());
  ASSERT_TRUE(state.goToNext());
  EXPECT_EQ(state.pageKind(4), ImageViewerState::PageKind::video);
  // The zoom controls belong to picture pages, so reaching the video hides them.
  EXPECT_FALSE(state.showsZoomControls());
  ASSERT_TRUE(state.goToNext());
  EXPECT_EQ(state.currentIndex(), 5);
  state.setCurrentIndex(6);
  // At the last index the step is refused: it returns false and the index stays 6, with no wrap to
  // the first page.
  EXPECT_FALSE(state.goToNext());
  EXPECT_EQ(state.currentIndex(), 6);
  state.setCurrentIndex(0);
  EXPECT_FALSE(state.goToPrevious());
  // In edit mode the arrows change nothing.
  state.setEditMode(true);
  // Six more pages follow index 0, so this refusal can come only from the edit mode and not from
  // the bounds.
  EXPECT_FALSE(state.goToNext());
  EXPECT_EQ(state.currentIndex(), 0);
}

TEST(ImageViewerState, LocationsAndTheMissingFilePage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The folder name holds a space, which forces localFilePath to undo the "%20" written into the
  // file URL below. Without it the encoded and the plain path would look alike.
  QDir().mkpath(dir.filePath("My Pictures"));
  const QString spaced = dir.filePath("My Pictures/x.jpg");
  QFile file(spaced);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  const QString encoded = QStringLiteral("file://") + QString(spaced).replace(' ', "%20");
  EXPECT_EQ(ImageViewerState::localFilePath(encoded), spaced);
  EXPECT_TRUE(ImageViewerState::isExplicitLocalPath(QStringLiteral("C:\\pics\\x.png")));
  EXPECT_FALSE(ImageViewerState::isExplicitLocalPath(QStringLiteral("https://h/a.jpg")));
  EXPECT_FALSE(ImageViewerState::isExplicitLocalPath(QStringLiteral("files/a.jpg")));

  // This path is absolute but no file is created there, and the lookup below does not know it
  // either. Both must fail for the page to count as missing.
  const QString gone = dir.filePath("gone.jpg");
  const QString cachedCopy = spaced;
  ImageViewerState::Inputs inputs = inputsOf({picture(gone), picture("/cached/elsewhere.jpg"), picture("https://h/a")});
  // The lookup knows one path and answers with a file that exists, so page 1 is a picture although
  // its own path is not the file that gets shown.
  inputs.cachedFile = [cachedCopy](const QString& url) -> std::optional<QString> {
    if (url == QStringLiteral("/cached/elsewhere.jpg")) return cachedCopy;
    return std::nullopt;
  };
  ImageViewerState state(inputs);
  EXPECT_EQ(state.pageKind(0), ImageViewerState::PageKind::missingFile);
  EXPECT_EQ(state.pageKind(1), ImageViewerState::PageKind::picture);
  EXPECT_EQ(state.resolveLocalMediaFile("/cached/elsewhere.jpg"), cachedCopy);
  // A remote address without a cached copy is still a picture page. Only a local path can be
  // missing.
  EXPECT_EQ(state.pageKind(2), ImageViewerState::PageKind::picture);
}

TEST(ImageViewerState, ZoomStepsWheelAndDragClamp) {
  struct Step {
    double from;
    double in;
    double out;
  };
  // Buttons step by 0.5 and clamp to 0.8 and 6.0: 5.8 + 0.5 gives 6.3 and ends at 6.0, 1.0 − 0.5
  // gives 0.5 and ends at 0.8. From 0.25 even zooming in reaches only 0.75, so both directions end
  // at 0.8.
  for (const Step& s : {Step{5.8, 6.0, 5.3}, Step{1.0, 1.5, 0.8}, Step{0.25, 0.8, 0.8}}) {
    EXPECT_DOUBLE_EQ(ImageViewerState::zoomedIn(s.from), s.in) << s.from;
    EXPECT_DOUBLE_EQ(ImageViewerState::zoomedOut(s.from), s.out) << s.from;
  }
  // A negative wheel delta zooms in and a positive one out, by 0.2 here, which is finer than the
  // buttons' 0.5.
  EXPECT_DOUBLE_EQ(ImageViewerState::wheeled(1.0, -100), 1.2);
  EXPECT_DOUBLE_EQ(ImageViewerState::wheeled(1.0, 100), 0.8);

  // Both opacities fit 1 − offset / 300: 30 takes away 0.1 and 90 takes away 0.3. The scale
  // shrinks more slowly, losing 0.15 at 150.
  EXPECT_DOUBLE_EQ(ImageViewerState::backdropOpacityFor(30), 0.9);
  EXPECT_DOUBLE_EQ(ImageViewerState::backdropOpacityFor(90), 0.7);
  EXPECT_DOUBLE_EQ(ImageViewerState::dragScaleFor(150), 0.85);

  struct Release {
    double offset;
    double velocity;
    bool closes;
  };
  // Distance or speed alone can close the viewer: 150 at rest is far enough, and 80 is too short
  // unless the release is fast, as at 600. With 80 at 100 neither holds and the picture returns to
  // offset 0.
  for (const Release& r : {Release{150, 0, true}, Release{80, 600, true}, Release{80, 100, false}}) {
    // A new state for each release keeps the offset of one drag out of the next.
    ImageViewerState state(inputsOf({picture("https://h/a"), picture("https://h/b")}));
    state.dragStart();
    state.dragUpdate(r.offset);
    EXPECT_EQ(state.dragEnd(r.velocity), r.closes) << r.offset << " at " << r.velocity;
    if (!r.closes) {
      EXPECT_EQ(state.dragOffset(), 0);
    }
  }
  // A drag that starts upwards moves nothing.
  ImageViewerState state(inputsOf({picture("https://h/a")}));
  state.dragStart();
  state.dragUpdate(-40);
  EXPECT_EQ(state.dragOffset(), 0);
}

TEST(ImageViewerState, ProgressCaptionAndBusyTexts) {
  // The share is cut down, not rounded: 378 of 1000 is 37.8 and reads "37%".
  EXPECT_EQ(ImageViewerState::progressText(378, 1000), QStringLiteral("37%"));
  // No total and no bytes received both yield no text, so the overlay never has to show a made-up
  // percentage.
  EXPECT_FALSE(ImageViewerState::progressText(378, std::nullopt));
  EXPECT_FALSE(ImageViewerState::progressText(0, 1000));

  EXPECT_EQ(ImageViewerState::displayCaption(QStringLiteral("  море  ")), QStringLiteral("море"));
  EXPECT_EQ(ImageViewerState::displayCaption(QStringLiteral("📷 Фото")), QString());
  // The placeholder is recognised at the start of the text, so whatever follows it is dropped as
  // well.
  EXPECT_EQ(ImageViewerState::displayCaption(QStringLiteral("🎬 Видео clip")), QString());

  ImageViewerState state(inputsOf({picture("https://h/a")}));
  EXPECT_TRUE(state.begin(ImageViewerState::Busy::preparing));
  // A second begin of the same kind returns false, which lets a caller refuse a repeated press. A
  // different kind may start while the first one runs.
  EXPECT_FALSE(state.begin(ImageViewerState::Busy::preparing));
  EXPECT_TRUE(state.begin(ImageViewerState::Busy::saving));
  EXPECT_EQ(state.busyText(), QStringLiteral("Сохранение..."));
  // Ending the save uncovers the work still running, so the text goes back to the preparation and
  // does not vanish.
  state.end(ImageViewerState::Busy::saving);
  EXPECT_EQ(state.busyText(), QStringLiteral("Подготовка..."));
}

// Keeps the menu's order, so one list comparison checks presence and sequence together.
QStringList titles(const ImageViewerState& state) {
  QStringList out;
  for (const ImageViewerState::MenuEntry& e : state.menu()) out << e.title;
  return out;
}

TEST(ImageViewerState, TheMenuFollowsCallbacksMessageIdsAndKinds) {
  ImageViewerState lone(inputsOf({picture("https://h/a")}));
  // Kept in a variable because the iterator found below points into it.
  const auto entries = lone.menu();
  const auto save = std::find_if(entries.begin(), entries.end(),
                                 [](const auto& e) { return e.action == ImageViewerState::MenuAction::save; });
  ASSERT_NE(save, entries.end());
  // A lone item gets the longer title; with two items, further down, the same action is called
  // "Сохранить".
  EXPECT_EQ(save->title, QStringLiteral("Сохранить на устройство"));
  EXPECT_TRUE(save->subtitle.isEmpty());
  EXPECT_FALSE(titles(lone).contains(QStringLiteral("Удалить")));

  // "Удалить" needs both the callback and a message id.
  ImageViewerState::Inputs noId = inputsOf({picture("https://h/a"), picture("https://h/b")});
  noId.canDelete = noId.canForward = noId.canShowInChat = true;
  EXPECT_FALSE(titles(ImageViewerState(noId)).contains(QStringLiteral("Удалить")));
  ImageViewerState::Inputs withId = inputsOf({picture("https://h/a", 4), video("https://h/v.mp4")});
  withId.canDelete = withId.canForward = withId.canShowInChat = true;
  ImageViewerState chat(withId);
  EXPECT_EQ(titles(chat), (QStringList{"Редактировать", "Сохранить", "Сохранить как...", "Показать в папке",
                                       "Поделиться", "Переслать", "Удалить", "Показать в чате", "Информация"}));
  // The menu is built for the current page, so moving to the video takes "Редактировать" away.
  chat.setCurrentIndex(1);
  EXPECT_FALSE(titles(chat).contains(QStringLiteral("Редактировать")));
  EXPECT_EQ(chat.infoText(), QStringLiteral("Видео 2 из 2"));

  std::vector<MediaGalleryItem> five(5, picture("https://h/p"));
  ImageViewerState second(inputsOf(five, 1));
  EXPECT_EQ(second.infoText(), QStringLiteral("Изображение 2 из 5"));
}

TEST(ImageViewerState, SaveOutcomesAndCopyExtensions) {
  struct Outcome {
    int saved;
    int chosen;
    const char* text;
    bool success;
  };
  // A single file has its own wording. In a group one saved file is enough for success, so 2 of 3
  // succeeds and 0 of 3 fails.
  for (const Outcome& o : {Outcome{1, 1, "Файл сохранён", true}, Outcome{2, 3, "Сохранено 2 из 3", true},
                           Outcome{0, 3, "Сохранено 0 из 3", false}, Outcome{3, 3, "Сохранено 3 из 3", true}}) {
    // Starts as the opposite of the expected value, so a saveOutcome that never wrote to it would
    // fail the check.
    bool success = !o.success;
    EXPECT_EQ(ImageViewerState::saveOutcome(o.saved, o.chosen, &success), QString::fromUtf8(o.text));
    EXPECT_EQ(success, o.success) << o.text;
  }
  struct Extension {
    const char* location;
    std::optional<QString> name;
    bool video;
    const char* extension;
  };
  // The name is trimmed and tried for an extension, and the query is cut off a URL. Where neither
  // gives one, the kind decides: mp4 for a video, jpg for a picture. A name such as ".hidden",
  // with its only dot in front, has no extension.
  for (const Extension& e : {Extension{"https://h/x", QStringLiteral("report"), false, "jpg"},
                             Extension{"https://h/files/77/download?x=1", std::nullopt, true, "mp4"},
                             Extension{"https://h/files/77/download?x=1", std::nullopt, false, "jpg"},
                             Extension{"https://h/x", QStringLiteral(" clip.mov "), true, "mov"},
                             Extension{"https://h/a.png?t=1", std::nullopt, false, "png"},
                             Extension{"https://h/x", QStringLiteral(".hidden"), false, "jpg"}}) {
    EXPECT_EQ(ImageViewerState::extensionFromSource(e.location, e.name, e.video), QString::fromUtf8(e.extension))
        << e.location;
  }
}

TEST(ImageViewerState, EditTurnsAndPendingVersion) {
  MediaGalleryItem item = picture("https://h/a", 3);
  item.caption = QStringLiteral(" закат ");
  ImageViewerState state(inputsOf({item}));
  state.setEditMode(true);
  EXPECT_EQ(state.captionText(), QStringLiteral(" закат "));
  EXPECT_FALSE(state.hasPendingEditedVersion());
  // Turns are counted in quarters to the right, modulo 4, so one left turn from 0 gives 3 and the
  // right turn after it gives 0 again.
  state.turnLeft();
  EXPECT_EQ(state.effectiveTurns(), 3);
  state.turnRight();
  EXPECT_EQ(state.effectiveTurns(), 0);
  EXPECT_FALSE(state.hasPendingEditedVersion());
  // Spaces at the ends do not count as an edit: this text and the item's " закат " differ only
  // there.
  state.setCaptionText(QStringLiteral("закат   "));
  EXPECT_FALSE(state.hasPendingEditedVersion());
  state.setCaptionText(QStringLiteral("рассвет"));
  EXPECT_TRUE(state.hasPendingEditedVersion());
  // Five quarter turns equal one: 5 modulo 4 is 1.
  for (int k = 0; k < 5; ++k) state.turnRight();
  EXPECT_EQ(state.effectiveTurns(), 1);
  // Leaving drops the turns; entering again reloads the item's caption.
  state.setEditMode(false);
  state.setEditMode(true);
  EXPECT_EQ(state.effectiveTurns(), 0);
  EXPECT_EQ(state.captionText(), QStringLiteral(" закат "));

  // A bare photo's message carries a placeholder, not a caption: the field starts empty, and the
  // turned picture alone goes out.
  MediaGalleryItem bare = picture("https://h/b", 4);
  bare.caption = QStringLiteral("📷 Фото");
  ImageViewerState plain(inputsOf({bare}));
  plain.setEditMode(true);
  EXPECT_EQ(plain.captionText(), QString());
  EXPECT_FALSE(plain.hasPendingEditedVersion());
  plain.turnLeft();
  EXPECT_TRUE(plain.hasPendingEditedVersion());
  EXPECT_EQ(plain.editedCaption(), QString());
}

}  // namespace
