// The edit note dialog's logic with a fake picker: files added once, pictures typed "image/*", the
// picker never opened twice, removal, the save that ignores an empty note, and the height rules.
#include "features/notes/controllers/note_edit_state.h"

#include "features/notes/controllers/note_file_picker.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>
#include <qcorotimer.h>

#include <gtest/gtest.h>

namespace tamrix::testing::note_edit_state_test {
namespace {

// Answers each pick with the next list once `release` is called.
class FakePicker : public NoteFilePicker {
public:
  // Both kinds of pick share one answer(), so `opened` counts them together and shows a second
  // pick of either kind.
  QCoro::Task<QStringList> pickImages() override { return answer(); }
  QCoro::Task<QStringList> pickDocuments() override { return answer(); }
  // The task starts running when called, so `opened` rises before anyone awaits it. It then sleeps
  // in short steps, which lets the event loop and the test go on.
  QCoro::Task<QStringList> answer() {
    ++opened;
    while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    // One release lets one pick through. Set before the pick starts, it makes that pick answer
    // without waiting.
    released = false;
    auto copied = next;
    co_return copied;
  }
  int opened = 0;
  bool released = false;
  QStringList next;
};

class NoteEditStateTest : public ::testing::Test {
protected:
  // Writes a real file, so the size the state reads from disk is the one asked for. Returns its
  // full path.
  QString file(const QString& name, int bytes) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    return f.fileName();
  }
  TempDir dir;
  FakePicker picker;
};

TEST_F(NoteEditStateTest, PickedFilesAreAddedOnceAndPicturesAreTypedAsImages) {
  const QString doc = file("plan.pdf", 1024);
  NoteEntry entry;
  entry.text = "Текст";
  entry.files = {NoteEntryFile{doc, "plan.pdf", "application/pdf", 1024}};
  NoteEditState state(entry, &picker);
  EXPECT_EQ(state.subtitle(), "Личная заметка");

  const QString copy = file("plan copy.pdf", 1024);
  const QString photo = file("sea.jpg", 2048);
  // `doc` matches the entry's file and is dropped, while `copy` has the same size but another path
  // and name: 1 + 2 - 1 = 2 files.
  picker.next = {doc, copy};
  // Kept without being awaited, so the first pick stays open while the second is tried.
  auto picking = state.pick(NoteEditState::Pick::documents);
  EXPECT_TRUE(state.isPicking());
  auto second = state.pick(NoteEditState::Pick::images);
  // Nothing is released yet, so this can finish only if the second pick returns without asking the
  // picker.
  runTask(std::move(second));
  EXPECT_EQ(picker.opened, 1) << "a second tap starts no second picker";
  picker.released = true;
  runTask(std::move(picking));
  EXPECT_FALSE(state.isPicking());
  ASSERT_EQ(state.files().size(), 2u) << "the same path, name and size is not added twice";
  EXPECT_EQ(state.files()[1].name, "plan copy.pdf");
  EXPECT_EQ(state.files()[1].mime, "application/pdf");

  picker.next = {photo};
  picker.released = true;
  runTask(state.pick(NoteEditState::Pick::images));
  ASSERT_EQ(state.files().size(), 3u);
  EXPECT_EQ(state.files()[2].mime, "image/*");
  // 2048 bytes are 2048 / 1024 = 2.0 KB. With no type and a size of 0, as in the next check, both
  // parts and the separator are left out.
  EXPECT_EQ(NoteEditState::detailText(state.files()[2]), "image/* • 2.0 KB") << "the type before the size";
  EXPECT_EQ(NoteEditState::detailText(NoteEntryFile{"/x", "x", "", 0}), "");
}

TEST_F(NoteEditStateTest, SavingAnEmptyNoteDoesNothingAndOneFileIsEnough) {
  NoteEntry entry;
  entry.text = "  было  ";
  entry.sourceChatTitle = "Работа";
  entry.files = {NoteEntryFile{"/tmp/a.png", "a.png", "image/png", 5}};
  NoteEditState state(entry, &picker);
  EXPECT_EQ(state.subtitle(), "Работа");
  state.setText("   ");
  state.removeAt(5);
  EXPECT_EQ(state.files().size(), 1u) << "an index outside the list removes nothing";
  state.removeAt(0);
  // Spaces alone count as no text here, yet they are kept as typed and come back in the saved
  // result once a file is present.
  EXPECT_FALSE(state.save()) << "neither text nor files";
  state.appendPicked({file("b.txt", 3)}, false);
  const auto result = state.save();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "   ") << "the text as typed";
  ASSERT_EQ(result->files.size(), 1u);
  EXPECT_EQ(result->files[0].mime, "text/plain");
  // An extension with no known type falls back to the general binary one, where "b.txt" got
  // text/plain.
  state.appendPicked({file("blob.zzzq", 3)}, false);
  EXPECT_EQ(state.files().back().mime, "application/octet-stream");
}

TEST_F(NoteEditStateTest, TheHeightLimitAndTheFieldFollowTheWindowAndTheKeyboard) {
  // The rows fit window - inset - 32, held between 420 and 640: 600 - 32 = 568 and 900 - 400 - 32
  // = 468, while 868 is cut to 640 and 368 raised to 420.
  const std::tuple<int, int, int> cases[] = {{900, 0, 640}, {400, 0, 420}, {600, 0, 568}, {900, 400, 468}};
  for (const auto& [window, inset, limit] : cases)
    EXPECT_EQ(NoteEditState::heightLimit(window, inset), limit) << window << " " << inset;
  EXPECT_EQ(NoteEditState::fieldHeight(0), 160);
  // With the keyboard's inset present the field is 30 lower than without it.
  EXPECT_EQ(NoteEditState::fieldHeight(300), 130);
}

}  // namespace
}  // namespace tamrix::testing::note_edit_state_test
