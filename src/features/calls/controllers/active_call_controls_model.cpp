/*
 * Builds the two button rows of a call screen and the look of the audio route button. The methods
 * are pure: they read only their arguments and keep nothing between calls. The in-call row takes
 * its route caption from `routeLook`, while the choice of the next output is a separate step over
 * the same kind of device value.
 */
#include "features/calls/controllers/active_call_controls_model.h"

namespace tamrix {

std::vector<ActiveCallControlsModel::Item> ActiveCallControlsModel::activeRow(const Inputs& in) {
  std::vector<Item> row;
  row.push_back({Kind::mic, QStringLiteral("Микро"), in.isMicEnabled, in.isMicBusy});
  row.push_back({Kind::camera, QStringLiteral("Камера"), in.isVideoEnabled, in.isVideoBusy});
  // The camera flip is the one optional button, so the positions of the items after it shift by
  // one; find an item by its `kind`, not by its index.
  if (in.canSwitchCamera) row.push_back({Kind::switchCamera, QStringLiteral("Перекл."), true, in.isSwitchBusy});
  // Only the caption is used here, since an `Item` has no icon field; the icon has to come from a
  // `routeLook` call with the same arguments.
  row.push_back({Kind::audioRoute, routeLook(in.selectedOutput, in.route).caption, true, in.isRouteBusy});
  row.push_back({Kind::hangup, in.isOutgoingPending ? QStringLiteral("Отмена") : QStringLiteral("Завершить"), true,
                 in.isHangupBusy});
  return row;
}

std::vector<ActiveCallControlsModel::Item> ActiveCallControlsModel::incomingRow(bool declineBusy, bool acceptBusy) {
  return {{Kind::decline, QStringLiteral("Отклонить"), true, declineBusy},
          {Kind::message, QStringLiteral("Сообщ."), true, false},
          {Kind::accept, QStringLiteral("Принять"), true, acceptBusy}};
}

ActiveCallControlsModel::RouteLook ActiveCallControlsModel::routeLook(const std::optional<CallAudioDevice>& selected,
                                                                      CallAudioRoute route) {
  // Without a selected device the coarse `route` picks the icon and the caption stays the general
  // "Звук". Once a device is selected, `route` is ignored.
  if (!selected) {
    switch (route) {
      case CallAudioRoute::speaker:
        return {RouteIcon::volumeUp, QStringLiteral("Звук")};
      case CallAudioRoute::bluetooth:
        return {RouteIcon::bluetooth, QStringLiteral("Звук")};
      case CallAudioRoute::earpiece:
        break;
    }
    return {RouteIcon::hearing, QStringLiteral("Звук")};
  }
  switch (selected->type) {
    case CallAudioDeviceType::speaker:
      return {RouteIcon::volumeUp, QStringLiteral("Динамик")};
    case CallAudioDeviceType::earpiece:
      return {RouteIcon::hearing, QStringLiteral("Ухо")};
    case CallAudioDeviceType::bluetooth:
      return {RouteIcon::bluetooth, QStringLiteral("Bluetooth")};
    case CallAudioDeviceType::wired:
      return {RouteIcon::headphones, QStringLiteral("Наушн.")};
    case CallAudioDeviceType::microphone:
      return {RouteIcon::microphone, QStringLiteral("Микрофон")};
    case CallAudioDeviceType::unknown:
      break;
  }
  // A device of unknown type is shown under its own label, as no fixed caption fits it.
  return {RouteIcon::voiceSettings, selected->label};
}

std::optional<CallAudioDevice> ActiveCallControlsModel::nextRoute(const std::vector<CallAudioDevice>& options,
                                                                  const std::optional<CallAudioDevice>& selected) {
  if (options.empty()) return std::nullopt;
  // Starting at -1 makes "nothing selected" and "selected device no longer listed" both land on
  // option 0, as (-1 + 1) % n is 0. With three options and the last selected, (2 + 1) % 3 wraps to
  // 0 as well.
  int index = -1;
  for (size_t i = 0; selected && i < options.size(); ++i) {
    if (options[i].id == selected->id) {
      index = int(i);
      break;
    }
  }
  return options[size_t(index + 1) % options.size()];
}

}  // namespace tamrix
