#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// Where the user picks an image for the chat background: the file dialog in the program, files
// handed over by tests. None when the user cancelled.
class ChatBackgroundPicker {
public:
  virtual ~ChatBackgroundPicker() = default;
  virtual std::optional<QString> pickImage() = 0;
};

}  // namespace tamrix
