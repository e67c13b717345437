#pragma once

#include "design/glass_icons.h"
#include "design/layer_cache.h"

#include <QAbstractButton>

#include <functional>

class QVariantAnimation;

namespace tamrix {

// `success` and `danger` are the two further filled types, green and red.
enum class AppButtonType { primary, secondary, tertiary, success, danger };
enum class AppButtonSize { small, medium, large };

// The general button: filled (primary and the coloured types), outlined (secondary) or text
// (tertiary), 36, 44 or 52 high. While busy it shows a spinner in place of its label and takes
// no presses; its colours never change with its state.
class AppButton : public QAbstractButton {
  Q_OBJECT
public:
  AppButton(const QString& label, std::function<void()> onPressed, AppButtonType type = AppButtonType::primary,
            AppButtonSize size = AppButtonSize::medium, QWidget* parent = nullptr);

  static AppButton* primary(GlassIcon icon, std::function<void()> onPressed, const QString& label,
                            bool isFullWidth = false, bool isLoading = false,
                            AppButtonSize size = AppButtonSize::medium);
  static AppButton* secondary(std::function<void()> onPressed, const QString& label, GlassIcon icon = GlassIcon::none);

  void setIcon(GlassIcon icon);
  void setLoading(bool loading);
  bool isLoading() const { return _loading; }
  void setFullWidth(bool fullWidth);
  bool isFullWidth() const { return _fullWidth; }
  AppButtonType type() const { return _type; }
  AppButtonSize buttonSize() const { return _size; }

  static int heightFor(AppButtonSize size);
  static double labelSizeFor(AppButtonSize size);
  // Background, content and border colours of a type in a light or dark scheme.
  static QColor backgroundFor(AppButtonType type, bool dark);
  static QColor contentFor(AppButtonType type, bool dark);

  QSize sizeHint() const override;
  // An icon and no label, not loading: drawn as a square.
  bool iconOnly() const { return _icon != GlassIcon::none && !_loading && text().isEmpty(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  // Takes the height again when the interface's button scale may have changed.
  bool event(QEvent* event) override;

private:
  void _run();

  std::function<void()> _onPressed;
  AppButtonType _type;
  AppButtonSize _size;
  GlassIcon _icon = GlassIcon::none;
  bool _loading = false;
  bool _fullWidth = false;
  QVariantAnimation* _spin;
  double _spinPhase = 0;
  LayerCache _layer;
};

}  // namespace tamrix
