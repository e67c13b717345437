// The edit note dialog as a person uses it: the note's text and files shown, a file removed down to
// the hint, "Сохранить" ignored for an empty note, "Отмена" leaving nothing; and its picture.
#include "features/notes/screens/edit_note_dialog.h"

#include "features/chat_creation/widgets/sheet_root.h"
#include "features/notes/controllers/note_file_picker.h"
#include "features/notes/screens/editable_note_file_tile.h"
#include "services/media/image_load_stats.h"
#include "support/event_loop.h"
#include "support/missing_ports.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

// Answers both requests at once with an empty list, as if nothing had been chosen. The dialog gets
// a working picker and no system file window can open during a test.
class NoPicker : public NoteFilePicker {
public:
  QCoro::Task<QStringList> pickImages() override { co_return QStringList{}; }
  QCoro::Task<QStringList> pickDocuments() override { co_return QStringList{}; }
};

// The dialog's sources point at stats, and ask is handed the address of picker. As fixture members
// both outlive the SheetRoot that each test keeps on its stack, and the dialog with it.
class EditNoteDialogTest : public ::testing::Test {
protected:
  // The PNG is really written to the temporary folder so that there is a picture to load. The PDF
  // is only described: no such file is created, and its size is just the number given here.
  NoteEntry entry() {
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(dir.file("sea.png"), "PNG");
    NoteEntry e;
    e.id = "n1";
    e.text = "Взять на встречу";
    e.files = {NoteEntryFile{dir.file("sea.png"), "sea.png", "image/png", 2048},
               NoteEntryFile{dir.file("Договор аренды.pdf"), "Договор аренды.pdf", "application/pdf", 1536000}};
    return e;
  }
  // Its files are local: the loader is there and reaches nothing.
  EditNoteDialog::Sources sources() {
    EditNoteDialog::Sources s;
    s.pictures = MediaImageLoader({nullptr, nullptr, &stats});
    return s;
  }
  // ask hands back a task and not the dialog, so the dialog is looked up in the widget tree. The
  // result is null until it has been put there, which is why the tests wait for it.
  EditNoteDialog* dialogIn(SheetRoot& root) { return root.host.findChild<EditNoteDialog*>(); }
  // True once the overlay exists and the animations directly under it have stopped. Animations
  // deeper in the tree are not looked at, so one that keeps running there cannot hold up the wait.
  static bool entered(SheetRoot& root) {
    auto* overlay = root.host.findChild<GlassOverlay*>();
    if (!overlay) return false;
    for (auto* animation : overlay->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly))
      if (animation->state() != QAbstractAnimation::Stopped) return false;
    return true;
  }
  TempDir dir;
  NoPicker picker;
  ImageLoadStats stats;
};

TEST_F(EditNoteDialogTest, TheNoteIsShownAnEmptyOneIsNotSavedAndCancelKeepsIt) {
  SheetRoot root(false);
  root.host.show();
  // The task is kept because it carries the answer: the test works the dialog first and collects
  // the result with runTask at the end.
  auto asking = EditNoteDialog::ask(&root.host, entry(), &picker, sources());
  ASSERT_TRUE(waitUntil([&] { return dialogIn(root) != nullptr; }));
  EditNoteDialog* dialog = dialogIn(root);
  EXPECT_EQ(dialog->field()->toPlainText(), "Взять на встречу");
  ASSERT_EQ(dialog->tiles().size(), 2u);
  EXPECT_TRUE(dialog->emptyHint()->isHidden());
  // Two blanks count as no text. With both files removed as well, this is the empty note that
  // saving ignores.
  dialog->field()->setPlainText("  ");
  dialog->tiles()[0]->removeButton()->click();
  // Waiting for the list to shrink makes index 0 in the next click mean the remaining tile and not
  // the one being removed.
  ASSERT_TRUE(waitUntil([&] { return dialog->tiles().size() == 1u; }));
  dialog->tiles()[0]->removeButton()->click();
  ASSERT_TRUE(waitUntil([&] { return dialog->tiles().empty(); }));
  EXPECT_FALSE(dialog->emptyHint()->isHidden()) << "the hint in place of the list";
  dialog->saveButton()->click();
  // Gives whatever the click has queued its turn, so that the dialog is not found merely because
  // it was looked up too early.
  QApplication::processEvents();
  EXPECT_TRUE(dialogIn(root)) << "an empty note is not saved: the dialog stays";
  dialog->cancelButton()->click();
  // Cancelling yields an empty optional, not the unchanged note, so a caller can tell it from
  // saving without edits.
  EXPECT_EQ(runTask(std::move(asking)).has_value(), false);
}

// The new text ends in a space on purpose: blanks count for nothing when deciding whether a note
// is empty, but the text handed back is not trimmed.
TEST_F(EditNoteDialogTest, SavingHandsBackTheTextAsTypedAndTheFiles) {
  SheetRoot root(true);
  root.host.show();
  auto asking = EditNoteDialog::ask(&root.host, entry(), &picker, sources());
  ASSERT_TRUE(waitUntil([&] { return dialogIn(root) != nullptr; }));
  dialogIn(root)->field()->setPlainText("Новый текст ");
  dialogIn(root)->saveButton()->click();
  const auto result = runTask(std::move(asking));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Новый текст ");
  EXPECT_EQ(result->files.size(), 2u);
}

TEST_F(EditNoteDialogTest, RefusesToBeBuiltWithoutItsPictureLoader) {
  using Sources = EditNoteDialog::Sources;
  // The helper is given the name of the port, a step that takes it away, a maker of complete
  // sources and a way to build the dialog from them. A further required port needs one more pair
  // in the list.
  expectEachMissingPortNamed<Sources>(
      {{"pictures", [](Sources& s) { s.pictures.reset(); }}}, [this] { return sources(); },
      [this](Sources s) { EditNoteDialog built(new NoteEditState(entry(), &picker), std::move(s)); });
}

TEST_F(EditNoteDialogTest, PicturesInBothThemes) {
  for (bool dark : {false, true}) {
    SheetRoot root(dark);
    root.host.show();
    auto asking = EditNoteDialog::ask(&root.host, entry(), &picker, sources());
    // Waits for the entry animation too; otherwise the picture could catch the dialog half way in.
    ASSERT_TRUE(waitUntil([&] { return dialogIn(root) && entered(root); }));
    QApplication::processEvents();
    EXPECT_FALSE(
        saveScreenshot(&root.host, QStringLiteral("notes_edit_dialog") + (dark ? "_dark" : "_light")).isEmpty());
    // The task is finished inside the loop, before root and the dialog under it are destroyed at
    // the end of the turn.
    dialogIn(root)->cancelButton()->click();
    runTask(std::move(asking));
  }
}

}  // namespace
}  // namespace tamrix::testing
