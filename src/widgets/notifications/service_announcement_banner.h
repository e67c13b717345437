#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace tamrix {

class AppButton;
class GlassText;
class HeaderIconAction;
class ServiceAnnouncementProvider;

// The service announcement across the top of the main screen, below the header: a warm warning
// card with the title, a close control, the body and "🌐 Сайт". It takes no space while nothing
// is to be shown, and follows every change of the provider.
class ServiceAnnouncementBanner : public QWidget {
  Q_OBJECT
public:
  // Opens a web link outside the program; true when the system took it.
  using Opener = std::function<bool(const QUrl&)>;

  explicit ServiceAnnouncementBanner(ServiceAnnouncementProvider* provider, Opener opener = {},
                                     QWidget* parent = nullptr);

  bool isShown() const { return _shown; }
  // The height it takes at a width (0 while hidden).
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override;

  AppButton* siteButton() const { return _site; }
  HeaderIconAction* closeButton() const { return _close; }

Q_SIGNALS:
  // Shown, hidden or new content: the owner lays it out again.
  void layoutChanged();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _refresh();

  QPointer<ServiceAnnouncementProvider> _provider;
  Opener _opener;
  GlassText* _title = nullptr;
  GlassText* _body = nullptr;
  HeaderIconAction* _close = nullptr;
  AppButton* _site = nullptr;
  bool _shown = false;
};

}  // namespace tamrix
