/*
 * Lists the languages as radio rows whose marks mirror the provider. A click starts an
 * asynchronous setLanguage and leaves the marks alone; the provider's changed signal then runs
 * _refresh, which sets every row again. If the change fails, the error is logged and no mark moves
 * on account of the click.
 */
#include "screens/settings/panes/language_pane.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_detail_card.h"
#include "logging/logger.h"
#include "providers/language_provider.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// A dense radio row: the mark, then the language's flag, two spaces and its name.
class RadioRow : public QAbstractButton {
public:
  explicit RadioRow(const QString& label) {
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    // Exclusivity is off because Qt refuses to uncheck the checked button of an exclusive group,
    // while _refresh must be able to clear every row.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {240, 40}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(s.scheme.onSurface, 0.05));
      p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    // The mark spans x from 9 to 27 (centre 18, radius 9). The text starts at 40 and ends 4 px
    // before the right edge: at width 240 it gets 196 px.
    const QPointF c(18, height() / 2.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(isChecked() ? s.scheme.primary : s.scheme.onSurfaceVariant, 2));
    p.drawEllipse(c, 9, 9);
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(s.scheme.primary);
      p.drawEllipse(c, 5, 5);
    }
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(s.scheme.onSurface);
    p.drawText(QRectF(40, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
  // The provider decides the mark; a press only asks for the language.
  void nextCheckState() override {}
};

}  // namespace

LanguagePane::LanguagePane(LanguageProvider* provider, QWidget* parent) : QWidget(parent), _provider(provider) {
  setObjectName(QStringLiteral("LanguagePane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* card = new SettingsDetailCard;
  card->column()->setSpacing(0);
  for (AppLanguage language : kAppLanguages) {
    auto* row = new RadioRow(appLanguageFlag(language) + QStringLiteral("  ") + appLanguageName(language));
    row->setObjectName(QStringLiteral("language_") + appLanguageCode(language));
    QPointer<LanguagePane> self(this);
    connect(row, &QAbstractButton::clicked, this, [self, language] {
      if (!self || !self->_provider) return;
      // The lambda captures nothing and takes its values as parameters, which are copied into the
      // coroutine's frame; captures would die with the temporary lambda at the first suspension.
      [](QPointer<LanguageProvider> languages, AppLanguage chosen) -> QCoro::Task<void> {
        try {
          co_await languages->setLanguage(chosen);
        } catch (const std::exception& e) {
          AppLogger::instance().e(QStringLiteral("❌ Не удалось сменить язык"), QString::fromUtf8(e.what()));
        }
      }(self->_provider, language);
    });
    card->column()->addWidget(row);
    _rows[language] = row;
  }
  column->addWidget(card);
  if (_provider) connect(_provider, &LanguageProvider::changed, this, &LanguagePane::_refresh);
  // Marks the starting language, as changed has not fired for this pane yet.
  _refresh();
}

void LanguagePane::_refresh() {
  // Without a provider the value is empty and equals no language, so every row is unchecked.
  // setChecked does not emit clicked, so this cannot start another language change.
  const std::optional<AppLanguage> current =
      _provider ? std::optional<AppLanguage>(_provider->currentLanguage()) : std::nullopt;
  for (auto& [language, row] : _rows) row->setChecked(current == language);
}

}  // namespace tamrix
