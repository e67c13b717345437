#pragma once

#include <QString>
#include <QWidget>

namespace tamrix {

// A mini app's round badge: the theme's primary-to-secondary gradient with the first letter of
// the app's trimmed name in upper case ("M" for a blank name).
class MiniAppAvatar : public QWidget {
  Q_OBJECT
public:
  MiniAppAvatar(const QString& name, int size, QWidget* parent = nullptr);

  static QString letterOf(const QString& name);
  QString letter() const { return _letter; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _letter;
};

}  // namespace tamrix
