#pragma once

namespace tamrix {

// The two brightnesses a theme is built for.
enum class Brightness { light, dark };

}  // namespace tamrix
