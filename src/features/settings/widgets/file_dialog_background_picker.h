#pragma once

#include "features/settings/chat_background_picker.h"

class QWidget;

namespace tamrix {

// The chat background picker of the program: the system file dialog with an image filter.
class FileDialogBackgroundPicker : public ChatBackgroundPicker {
public:
  explicit FileDialogBackgroundPicker(QWidget* parent) : _parent(parent) {}
  std::optional<QString> pickImage() override;

private:
  QWidget* _parent;
};

}  // namespace tamrix
