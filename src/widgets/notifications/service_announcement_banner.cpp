/*
 * Shows the provider's current announcement as a tinted card and collapses to zero height when
 * there is none to show. Data comes in one way: the provider's change signal runs _refresh, which
 * copies the texts, records the state in _shown and emits layoutChanged so that the owner asks for
 * the size again. Clicks go the other way: the close control asks the provider to dismiss and does
 * not hide the banner itself. The provider is held weakly and may be null, which leaves the banner
 * hidden.
 */
#include "widgets/notifications/service_announcement_banner.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "providers/service_announcement_provider.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tamrix {

namespace {

constexpr int kMargin = 12;  // around the card, inside the banner's full width

// The warning-triangle glyph before the title.
class WarningMark : public QWidget {
public:
  WarningMark() { setFixedSize(22, 22); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassIcon(p, GlassIcon::warning, QRectF(rect()), glassStyleOf(this).tamrixColors.warning);
  }
};

}  // namespace

ServiceAnnouncementBanner::ServiceAnnouncementBanner(ServiceAnnouncementProvider* provider, Opener opener,
                                                     QWidget* parent)
    : QWidget(parent), _provider(provider), _opener(std::move(opener)) {
  setObjectName(QStringLiteral("service_announcement_banner"));
  // Calling an empty std::function throws, so a missing opener is replaced by the desktop's own
  // before a click can reach it.
  if (!_opener) _opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  auto* column = new QVBoxLayout(this);
  // The card is painted kMargin inside the widget, so the layout adds its padding on top of that.
  // On the left the text starts at 12 + 14 = 26, which is 14 inside the card. Change kMargin and
  // both move together.
  column->setContentsMargins(kMargin + 14, kMargin + 12, kMargin + 14, kMargin + 14);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(new WarningMark, 0, Qt::AlignTop);
  auto white = [](const GlassStyle&) { return QColor(Qt::white); };
  _title = new GlassText(QString(), 15, 700, white);
  _title->setObjectName(QStringLiteral("announcement_title"));
  _title->setMaxLines(2);
  top->addWidget(_title, 1);
  // The button callbacks hold the banner weakly, so a call after its destruction does nothing.
  QPointer<ServiceAnnouncementBanner> self(this);
  _close = new HeaderIconAction(
      GlassIcon::close, QStringLiteral("Закрыть"),
      [self] {
        if (self && self->_provider) self->_provider->dismiss();
      },
      18, QColor(Qt::white));
  _close->setObjectName(QStringLiteral("announcement_close"));
  top->addWidget(_close, 0, Qt::AlignTop);
  column->addLayout(top);
  _body = new GlassText(QString(), 13, 400, white);
  _body->setObjectName(QStringLiteral("announcement_body"));
  column->addWidget(_body);
  _site = new AppButton(
      QStringLiteral("🌐 Сайт"),
      [self] {
        // The announcement is looked up at the moment of the click, since it may have changed or
        // gone after the button was created.
        if (!self || !self->_provider || !self->_provider->current()) return;
        // A link the system cannot open does nothing and shows nothing.
        ServiceAnnouncementProvider::openSiteLink(self->_provider->current()->downloadUrl, self->_opener);
      },
      AppButtonType::secondary, AppButtonSize::small);
  _site->setObjectName(QStringLiteral("announcement_site"));
  _site->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(_site);
  if (_provider) connect(_provider, &ServiceAnnouncementProvider::changed, this, &ServiceAnnouncementBanner::_refresh);
  // The signal reports later changes only. This call picks up an announcement that was already
  // there at construction.
  _refresh();
}

void ServiceAnnouncementBanner::_refresh() {
  // The provider must have a current announcement whenever it reports itself visible, because
  // current() is dereferenced without a further test. While hidden, the labels keep their last
  // texts.
  const bool shown = _provider && _provider->isVisible();
  if (shown) {
    _title->setText(_provider->current()->title);
    _body->setText(_provider->current()->body);
  }
  // _shown has to be set before the calls below, because sizeHint and heightForWidth read it. The
  // signal goes out last, so an owner that measures the banner in its slot gets the new height.
  _shown = shown;
  setVisible(shown);
  updateGeometry();
  Q_EMIT layoutChanged();
}

int ServiceAnnouncementBanner::heightForWidth(int width) const {
  // This tests _shown and not isVisible(), which is also false while a parent is hidden and would
  // then report no height for a banner that is due to appear.
  if (!_shown) return 0;
  return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
}

QSize ServiceAnnouncementBanner::sizeHint() const {
  if (!_shown) return {0, 0};
  return layout()->totalSizeHint();
}

void ServiceAnnouncementBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  QPainterPath path;
  path.addRoundedRect(card, 16, 16);
  // A dark base under the tint keeps the white text readable on the light theme too.
  static const QColor base = GlassStyle::darkStyle().scheme.surface;
  // Three layers go on in this order: the dark base, the tint from the top left to the bottom
  // right corner, then the outline. Both fills are translucent, so what lies behind the banner
  // shows through a little.
  p.fillPath(path, withAlpha(base, 0.82));
  QLinearGradient tint(card.topLeft(), card.bottomRight());
  tint.setColorAt(0, withAlpha(s.tamrixColors.warning, 0.45));
  tint.setColorAt(1, withAlpha(s.tamrixColors.error, 0.35));
  p.fillPath(path, tint);
  p.setPen(QPen(withAlpha(s.tamrixColors.warning, 0.7), 1.2));
  p.drawPath(path);
}

}  // namespace tamrix
