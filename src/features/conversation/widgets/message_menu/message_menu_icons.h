/*
 * Picks the icon of a message menu entry from its kind, with one switch shared by the sheet and
 * the callers that leave `sheet` false.
 */
#pragma once

#include "design/glass_icons.h"
#include "features/conversation/screen_state/message_menu.h"

namespace tamrix {

// The icon of a message menu entry; the sheet's file row opens the file and shows it so.
inline GlassIcon messageMenuIcon(MessageMenu::Kind kind, bool sheet = false) {
  using K = MessageMenu::Kind;
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without an icon. A value that matches no case reaches the `none` at the end.
  switch (kind) {
    case K::reply:
      return GlassIcon::reply;
    case K::copy:
      return GlassIcon::contentCopy;
    case K::forward:
      return GlassIcon::forward;
    case K::toggleNotes:
      return GlassIcon::stickyNote;
    // The only kind whose icon depends on `sheet`.
    case K::fileActions:
      return sheet ? GlassIcon::openInNew : GlassIcon::fileOutline;
    case K::createLink:
    case K::copyLink:
      return GlassIcon::link;
    case K::openLink:
      return GlassIcon::openInNew;
    case K::edit:
      return GlassIcon::edit;
    case K::pin:
      return GlassIcon::pushPin;
    case K::report:
      return GlassIcon::report;
    case K::select:
      return GlassIcon::checkCircle;
    case K::info:
      return GlassIcon::info;
    case K::remove:
      return GlassIcon::deleteBin;
  }
  return GlassIcon::none;
}

}  // namespace tamrix
