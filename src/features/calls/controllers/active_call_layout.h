#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tamrix {

// The geometry of the active-call view as pure functions: the compact rule and its sizes, which
// picture the main stage shows, the grid and the active-speaker layout, the picture-in-picture
// tile's place, and the screen's title and avatar.
class ActiveCallLayout {
public:
  struct Sizes {
    bool compact = false;
    double sidebarLeft = 16, sidebarTop = 88, sidebarBottom = 136;
    double sidebarWidth = 82;
    double railMaxHeight = 360, railGap = 16;
    double addButton = 48;
    double markerAvatar = 40, markerWaveGap = 8;
    double underControls = 2;
    double pipReserve = 170, pipMargin = 16;
    // The controls rows.
    double buttonSize = 56, iconSize = 26, hangupIconSize = 28, labelFontSize = 11, labelGap = 4;
    double spacing = 12, horizontalPadding = 24, verticalPadding = 8;
  };

  // What the main stage of a video call shows.
  enum class Stage { grid, activeSpeaker, peer, own, avatar };

  static constexpr QSizeF kPipSize{120, 160};
  static constexpr QSizeF kPipHandle{44, 44};
  static constexpr double kPipEdge = 8;

  static bool isCompact(QSizeF size, double textScale, bool groupCall);
  static Sizes sizes(bool compact);

  static bool hasRemoteVideo(const CallScreenMedia& media);
  static Stage stage(const CallScreenMedia& media, bool pipSwapped);
  // The picture-in-picture tile exists: a one-to-one video call with the own camera on and the
  // peer's video there.
  static bool showsPip(const CallScreenMedia& media);

  // Two columns of 9:16 cells 12 apart, inside an inset of 12, centred.
  static std::vector<QRectF> gridCells(QRectF area, int count);
  struct SpeakerLayout {
    QRectF main;
    std::vector<QRectF> thumbnails;
  };
  static constexpr double kStripHeight = 96;
  static constexpr double kThumbWidth = 86;
  static SpeakerLayout speakerLayout(QRectF area, int thumbnails);

  struct PipInput {
    QSizeF view;
    QMarginsF safe;
    double reserve = 170;
    double margin = 16;
    bool hidden = false;
    std::optional<QPointF> offset;
  };
  static QRectF pipRect(const PipInput& input);
  // The corner a drag by `delta` leads to, clamped into the same limits.
  static QPointF draggedPip(const PipInput& input, QPointF delta);

  // The call's title (`given`, else the call's peer name): a direct call's is its peer's name, the
  // first remote participant's without one. A group call names who is in it, two names and
  // "и ещё N", unless the call has a name of its own that is none of theirs (a group's title);
  // "Звонок" while nobody is known.
  static QString title(const CallScreenMedia& media, const QString& given = {});
  static constexpr int kTitleNames = 2;
  // The screen's avatar, made absolute against `apiBase`; none when it is no http(s) address.
  static std::optional<QString> avatarUrl(const CallScreenMedia& media, const QString& apiBase);
  static std::optional<QString> resolveUrl(const std::optional<QString>& url, const QString& apiBase);
  // The headers of an avatar request: the bearer token only for a file of the API's own server
  // ("/api/v1/files/" on the API base's scheme, host and port), none elsewhere.
  static std::map<QString, QString> avatarHeaders(const QString& url, const QString& apiBase, const QString& token);
};

}  // namespace tamrix
