#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tamrix {

// The line glyphs of the glass kit, drawn with the painter so that they follow any colour and
// size without image assets.
enum class GlassIcon {
  none,
  search,
  back,
  backIos,
  close,
  calendar,
  history,
  filterOff,
  refresh,
  deleteBin,
  warning,
  lock,
  wifiOff,
  wifiTethering,
  cloudOff,
  cloudDone,
  lockClock,
  chatBubble,
  personAdd,
  personRemove,
  phone,
  videocam,
  moreVert,
  stickyNote,
  checklist,
  appGrid,
  searchOff,
  errorOutline,
  chevronLeft,
  chevronRight,
  check,
  info,
  switchAccount,
  settings,
  // Avatars: the bot kinds and the person placeholder.
  sparkles,
  heartMonitor,
  robot,
  person,
  // The message menus.
  reply,
  contentCopy,
  forward,
  fileOutline,
  link,
  openInNew,
  edit,
  pushPin,
  report,
  checkCircle,
  add,
  moreHoriz,
  // The notes: the day filter's reset, the visibility toggle, the file kinds.
  calendarOff,
  visibility,
  visibilityOff,
  image,
  equalizer,
  pdfPage,
  // The bot tools: the QR scanner, a token, a countdown, a site, its safety, sent mail, groups,
  // a refusal and an open lock.
  qrScanner,
  key,
  timer,
  globe,
  shield,
  outbox,
  group,
  block,
  lockOpen,
  // The media size sheet: the picture as it is, tuned, compressed.
  highDefinition,
  tune,
  compress,
};

void paintGlassIcon(QPainter& painter, GlassIcon icon, const QRectF& box, const QColor& color);

// The icon a `ConnectionStatusSpec` names ("wifi_off", "cloud_off", ...); `none` when unknown.
GlassIcon glassIconNamed(const QString& name);

}  // namespace tamrix
