#pragma once

#include "design/glass_icons.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace tamrix {

// A filled, outlined text input with an optional label above, hint, prefix icon and suffix
// button. One line, or several when `maxLines` > 1. The validator's error text shows under the
// field and turns its border red.
class GlassTextField : public QWidget {
  Q_OBJECT
public:
  struct Options {
    QString label;
    QString hint;
    GlassIcon prefixIcon = GlassIcon::none;
    QWidget* suffix = nullptr;
    bool obscure = false;
    int maxLines = 1;
    bool enabled = true;
    bool autofocus = false;
    std::optional<int> maxLength;
    std::function<std::optional<QString>(const QString&)> validator;
  };

  explicit GlassTextField(Options options, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  // Runs the validator; true when it reports no error.
  bool validate();
  std::optional<QString> errorText() const { return _error; }
  QWidget* editor() const;
  bool hasEditorFocus() const;

Q_SIGNALS:
  void textChanged(const QString& text);

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void _applyEditorColors();
  QRectF _boxRect() const;

  Options _options;
  QLineEdit* _line = nullptr;
  QPlainTextEdit* _multi = nullptr;
  std::optional<QString> _error;
  int _labelHeight = 0;
};

}  // namespace tamrix
