#pragma once

namespace tamrix {

// Custom data a theme carries beside its colour scheme, which takes part in the theme's
// animation: each kind interpolates with another of its own kind and ignores any other.
class ThemeExtension {
public:
  virtual ~ThemeExtension() = default;

protected:
  ThemeExtension() = default;
  ThemeExtension(const ThemeExtension&) = default;
  ThemeExtension& operator=(const ThemeExtension&) = default;
};

}  // namespace tamrix
