// The avatar editor on the desktop: the picked file comes back as it is, a cancel or an empty path
// gives nothing, and no source sheet or cropper is ever involved.
#include "widgets/avatars/avatar_editor_service.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace avatar_editor_service_test {

using tamrix::AvatarEditorService;
using tamrix::testing::runTask;

namespace {

class FedPicker final : public tamrix::AvatarImagePicker {
public:
  explicit FedPicker(std::optional<QString> answer) : _answer(std::move(answer)) {}
  QCoro::Task<std::optional<QString>> pickImageFile(QWidget*) override {
    ++calls;
    std::optional<QString> answer = _answer;  // `co_return _answer;` would move the member out
    co_return answer;
  }
  int calls = 0;

private:
  std::optional<QString> _answer;
};

TEST(AvatarEditorService, HandsBackThePickedFileUncroppedOrNothing) {
  const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
      {QString("/home/u/Pictures/me.heic"), QString("/home/u/Pictures/me.heic")},
      {QString(""), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    auto picker = std::make_shared<FedPicker>(answer);
    AvatarEditorService::setPicker(picker);
    EXPECT_EQ(runTask(AvatarEditorService::showPickerDialog(nullptr)), expected);
    EXPECT_EQ(runTask(AvatarEditorService::pickAndEditAvatar(nullptr)), expected);
    EXPECT_EQ(picker->calls, 2);
  }
  AvatarEditorService::setPicker(nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<tamrix::FileDialogAvatarPicker>(AvatarEditorService::picker()));
}

}  // namespace

}  // namespace avatar_editor_service_test
