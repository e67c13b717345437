#pragma once

#include <QString>

namespace tamrix {

// Shape of the message bubbles; stored as the index (0 to 3).
enum class MessageBubbleStyle { classic = 0, modern = 1, bubble = 2, minimal = 3 };

inline constexpr int kMessageBubbleStyleCount = 4;

// "MessageBubbleStyle.modern".
QString toString(MessageBubbleStyle style);

}  // namespace tamrix
