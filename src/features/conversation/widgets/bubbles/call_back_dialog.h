#pragma once

#include <functional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Перезвонить?": offered by a tap on a call card. An audio or video row closes the dialog and
// then calls back with the video flag; "Отмена" and the veil close it and call nothing.
class CallBackDialog {
public:
  static GlassOverlay* open(QWidget* window, std::function<void(bool video)> onCallBack);
};

}  // namespace tamrix
