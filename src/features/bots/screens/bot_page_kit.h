#pragma once

#include "design/glass_icons.h"
#include "design/glass_style.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tamrix {

class AppButton;
class GlassCard;
class HeaderIconAction;
class SettingsPageFrame;

// The small pieces every bot page and dialog is built from: texts in the style's colours, a
// selectable monospace box, a framed row with a copy button, chips, a centred spinner, and
// buttons made Tab stops that Enter and Space press.
class BotPageKit {
public:
  BotPageKit() = delete;

  using ColorFn = std::function<QColor(const GlassStyle&)>;

  // A text in a colour of the style it is shown in (taken again on a theme switch).
  static QLabel* styled(const QString& text, int pixelSize, ColorFn color, QWidget* parent, bool bold = false);
  static QLabel* text(const QString& text, int pixelSize, QWidget* parent, bool bold = false, bool muted = false);
  static QLabel* colored(const QString& text, int pixelSize, const QColor& color, QWidget* parent, bool bold = false);
  static QLabel* mono(const QString& text, int pixelSize, QWidget* parent, bool selectable = true,
                      ColorFn color = {});
  // A framed box of selectable monospace text.
  static QWidget* monoBox(const QString& text, QWidget* parent);
  // A framed row: the text in selectable monospace and a copy button with `tooltip`.
  static QWidget* copyRow(const QString& text, const QString& tooltip, std::function<void()> onCopy, bool enabled,
                          QWidget* parent, QAbstractButton** button = nullptr);
  // A small tag: its text in `color` on the colour at 12 %.
  static QLabel* chip(const QString& text, ColorFn color, QWidget* parent);
  static QWidget* spinner(QWidget* parent);
  static AppButton* button(GlassIcon icon, const QString& label, std::function<void()> onPressed, QWidget* parent,
                           bool fullWidth = false);
  static HeaderIconAction* action(GlassIcon icon, const QString& tooltip, std::function<void()> onTap);
  // A pushed bot page's frame, filling `page`: its title, the back arrow and a refresh action.
  static SettingsPageFrame* refreshablePage(QWidget* page, const QString& title, std::function<void()> back,
                                            std::function<void()> refresh);
  // A large centred icon in a colour.
  static QWidget* icon(GlassIcon icon, int side, const QColor& color, QWidget* parent);
  static GlassCard* card(QWidget* parent, QVBoxLayout** column);
  static void keyboard(QAbstractButton* button);
  static void copy(const QString& text);
  // The window of a page still shown, or none.
  template <typename Page>
  static QPointer<QWidget> windowOf(const QPointer<Page>& page) {
    return page ? page->window() : nullptr;
  }
};

}  // namespace tamrix
