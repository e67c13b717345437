#pragma once

namespace tamrix {

// How much of the glass effects (blur, shadows, animations) the device paints: chosen by the
// performance settings, read by the glass kit.
enum class EffectsQuality { autoQuality = 0, high = 1, low = 2 };

}  // namespace tamrix
