/*
 * Checks a provider that holds the chat folder list, an archived flag and the current selection,
 * and emits changed only when one of them really differs. Folder data is loose JSON, so ids and
 * counts are compared as numbers whatever type they arrive in. A list published outside a frame
 * applies at once; inside a BuildScope it is held back, and the last one published is applied when
 * the frame ends. Tests of held updates wait for the shared FrameScheduler to run dry before they
 * count notifications.
 */
#include "providers/chat_folder_provider.h"

#include "core/frame_scheduler.h"
#include "support/event_loop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// A null count leaves the key out altogether, so folder(5, "Work") describes a folder with no
// count, not one with zero.
Json folder(Json id, const char* name, Json unread = Json()) {
  Json map = {{"id", std::move(id)}, {"name", name}};
  if (!unread.is_null()) map["unread_count"] = std::move(unread);
  return map;
}

TEST(ChatFolderProvider, SelectionNotifiesOnlyOnChange) {
  ChatFolderProvider provider;
  QSignalSpy notified(&provider, &ChatFolderProvider::changed);
  provider.setFolder(3);
  provider.setFolder(3);
  EXPECT_EQ(notified.count(), 1);
  // The id stays 3, but the archived flag turns on, and that alone is a change.
  provider.setFolder(3, true);
  EXPECT_EQ(notified.count(), 2);
  // Leaving out the second argument also turns the archived view off. Both changes together give
  // one notification, from 2 to 3.
  provider.setFolder(std::nullopt);
  EXPECT_EQ(provider.selectedFolderId(), std::nullopt);
  EXPECT_FALSE(provider.showArchived());
  EXPECT_EQ(notified.count(), 3);
}

TEST(ChatFolderProvider, FolderIdsAndCountsAreReadLeniently) {
  struct Case {
    Json value;
    std::optional<int64_t> expected;
  };
  // Fractions are cut off, not rounded: 5.9 and "5.9" both give 5. A boolean is no number here, so
  // true does not become 1.
  const std::vector<Case> cases = {
      {5, 5},
      {5.0, 5},
      {"5", 5},
      {5.9, 5},
      {"5.9", 5},
      {"-2", -2},
      {"x", std::nullopt},
      {true, std::nullopt},
      {Json(), std::nullopt},
      {Json::array({5}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatFolderProvider::folderNumber(c.value), c.expected) << c.value.dump();

  const std::vector<Json> numbers = {folder(5, "Work", 2)};
  EXPECT_TRUE(ChatFolderProvider::isSameFolders(numbers, {folder("5", "Work", "2")}));
  EXPECT_TRUE(ChatFolderProvider::isSameFolders(numbers, {folder(5.0, "Work", 2.0)}));
  EXPECT_FALSE(ChatFolderProvider::isSameFolders(numbers, {folder(5, "Work", 3)}));
  EXPECT_FALSE(ChatFolderProvider::isSameFolders(numbers, {folder(5, "Home", 2)}));
  EXPECT_FALSE(ChatFolderProvider::isSameFolders(numbers, {folder(5, "Work")}));
  EXPECT_FALSE(ChatFolderProvider::isSameFolders(numbers, {}));
  // A missing name is the empty text.
  EXPECT_TRUE(ChatFolderProvider::isSameFolders({Json{{"id", 1}}}, {Json{{"id", 1}, {"name", ""}}}));
}

TEST(ChatFolderProvider, PublishingOutsideAFrameAppliesAtOnce) {
  ChatFolderProvider provider;
  QSignalSpy notified(&provider, &ChatFolderProvider::changed);
  provider.setFoldersData({folder(1, "Work", 2)}, false);
  EXPECT_EQ(notified.count(), 1);
  // The same folder with its id as text and its count as 2.0 equals what is held, so listeners
  // hear nothing.
  provider.setFoldersData({folder("1", "Work", 2.0)}, false);
  EXPECT_EQ(notified.count(), 1);
  provider.setFoldersData({folder(1, "Work", 3)}, false);
  EXPECT_EQ(notified.count(), 2);
  // The folders are unchanged; the archived flag alone causes this notification.
  provider.setFoldersData({folder(1, "Work", 3)}, true);
  EXPECT_EQ(notified.count(), 3);
  EXPECT_TRUE(provider.hasArchived());
  EXPECT_EQ(provider.folders().front()["unread_count"], 3);
}

TEST(ChatFolderProvider, PublicationsDuringOneFrameGiveOneNotification) {
  ChatFolderProvider provider;
  QSignalSpy notified(&provider, &ChatFolderProvider::changed);
  {
    // The frame lasts as long as this object, so the closing brace of the block ends it and
    // releases the held update.
    FrameScheduler::BuildScope building;
    provider.setFoldersData({folder(1, "A")}, false);
    provider.setFoldersData({folder(1, "A"), folder(2, "B")}, false);
    provider.setFoldersData({folder(1, "A"), folder(2, "B"), folder(3, "C")}, true);
    EXPECT_EQ(notified.count(), 0);
    EXPECT_TRUE(provider.hasPendingUpdate());
    // Until the frame ends, readers still see the old state, here the empty list.
    EXPECT_TRUE(provider.folders().empty());
  }
  // The update goes out from the frame's end, at once: with the frame's callbacks all run, no
  // other notice can follow.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return FrameScheduler::instance().pendingCount() == 0 && !provider.hasPendingUpdate(); }, 2000ms));
  EXPECT_EQ(notified.count(), 1);
  EXPECT_EQ(provider.folders().size(), 3u);
  EXPECT_TRUE(provider.hasArchived());

  // The last publication of a frame wins, even when it equals what is already shown.
  {
    FrameScheduler::BuildScope building;
    provider.setFoldersData({folder(9, "Z")}, false);
    // Equal to the list on show, yet it must still replace the pending one: if it were ignored as
    // unchanged, folder 9 would go out at the end of the frame.
    provider.setFoldersData({folder(1, "A"), folder(2, "B"), folder(3, "C")}, true);
  }
  ASSERT_TRUE(testing::waitUntil(
      [&] { return FrameScheduler::instance().pendingCount() == 0 && !provider.hasPendingUpdate(); }, 2000ms));
  // Still the single notification from the first frame, since the held update ended up changing
  // nothing.
  EXPECT_EQ(notified.count(), 1);
  EXPECT_EQ(provider.folders().size(), 3u);
}

TEST(ChatFolderProvider, ADeferredUpdateIsDroppedWhenDisposed) {
  ChatFolderProvider provider;
  QSignalSpy notified(&provider, &ChatFolderProvider::changed);
  {
    FrameScheduler::BuildScope building;
    provider.setFoldersData({folder(1, "A")}, false);
  }
  // Disposal comes after the frame has ended but before its callbacks are waited for, so the
  // update is still held at this point.
  provider.dispose();
  // The frame's callbacks have all run: the dropped update had its chance to go out.
  ASSERT_TRUE(testing::waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }, 2000ms));
  EXPECT_EQ(notified.count(), 0);
  EXPECT_TRUE(provider.folders().empty());
}

TEST(ChatFolderProvider, LabelAndCreateRequest) {
  ChatFolderProvider provider;
  EXPECT_EQ(provider.selectedFolderLabel(), std::nullopt);
  // The first id is text, yet selecting the number 4 finds its name.
  provider.setFoldersData({folder("4", "Work"), Json{{"id", 5}}, folder(6, "Family")}, false);
  provider.setFolder(4);
  EXPECT_EQ(provider.selectedFolderLabel(), "Work");
  provider.setFolder(5);
  EXPECT_EQ(provider.selectedFolderLabel(), std::nullopt);  // that folder has no name
  provider.setFolder(77);
  EXPECT_EQ(provider.selectedFolderLabel(), std::nullopt);
  provider.setFolder(6, true);
  // The archived label takes precedence: folder 6 exists and is called "Family", but its name is
  // not used.
  EXPECT_EQ(provider.selectedFolderLabel(), "Архив");

  // The selection outlives the folder it names.
  provider.setFolder(6);
  provider.setFoldersData({folder(4, "Work")}, false);
  // Publishing a list without folder 6 does not reset the selection; only its label becomes empty.
  EXPECT_EQ(provider.selectedFolderId(), 6);
  EXPECT_EQ(provider.selectedFolderLabel(), std::nullopt);

  provider.requestCreateFolder();  // nothing registered: nothing happens
  int requests = 0;
  provider.setOnCreateFolderRequested([&] { ++requests; });
  provider.requestCreateFolder();
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace tamrix
