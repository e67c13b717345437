#pragma once

#include "design/backdrop_blur_cache.h"
#include "design/glass_style.h"
#include "design/layer_cache.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;

namespace tamrix {

class GlassText;

// The floating glass title bar of sub-screens and the open conversation: leading control,
// title (with a subtitle or the connection line), actions. Non-compact it is `barHeight` tall
// in total; its optional backdrop blur is a cached blurred copy of the background behind it.
class GlassAppBar : public QWidget {
  Q_OBJECT
public:
  struct Options {
    QWidget* leading = nullptr;
    QWidget* title = nullptr;  // or `titleText`
    QString titleText;
    std::vector<QWidget*> actions;
    QString subtitle;
    double barHeight = 56;
    double verticalMargin = 8;
    bool shrinkTitle = false;
    bool backdropBlur = false;
    double blurSigma = 12;
    std::optional<std::pair<QColor, QColor>> gradient;  // top, bottom
    std::optional<QColor> borderColor;
    std::optional<std::vector<GlassShadow>> shadows;
    double cornerRadius = 18;
    bool showConnectionLine = false;
    double actionsGap = 8;
    bool compact = false;
    std::function<void(double)> onBottom;  // distance from the window top to the bar's lower edge
    bool noDecoration = false;
  };

  explicit GlassAppBar(Options options, QWidget* parent = nullptr);

  QRect barBox() const { return _box; }
  double usedVerticalMargin() const { return _options.compact ? 6 : _options.verticalMargin; }
  bool showsConnectionLine() const { return _line != nullptr; }
  const BackdropBlurCache& blurCache() const { return _blur; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void _scheduleBottomReport();

  Options _options;
  QHBoxLayout* _row;
  QWidget* _line = nullptr;
  QRect _box;
  BackdropBlurCache _blur;
  LayerCache _layer;
};

}  // namespace tamrix
