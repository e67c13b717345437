#pragma once

#include "utils/avatar_color_map.h"

class QPainter;
class QRectF;

namespace tamrix {

// The letter avatars of senders without a picture beside their bubbles: the gradient disc and its
// letter cost as much to paint as the rest of a short bubble, and one sender's rows repeat them,
// so each look, size and device scale is painted once into a copy (the last 64 kept, per thread)
// and the copy is laid down. Only on whole device pixels, where the copy's pixels are the painted
// ones; elsewhere the avatar is painted.
class LetterAvatarCopies {
public:
  static void paint(QPainter& painter, const AvatarColors& colors, const QRectF& box);
  // The avatar painted, as the copies are made.
  static void paintDirectly(QPainter& painter, const AvatarColors& colors, const QRectF& box);
};

}  // namespace tamrix
