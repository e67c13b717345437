/*
 * Builds three cards (an explanation, a media library shortcut and the cache contents with a clear
 * button) and runs the clearing as a coroutine. A press on the button starts clearCache, which
 * waits for the dialog, gathers the cache services into targets, waits for ClearCacheFlow and
 * reports the outcome. The pane may be destroyed during either wait, so the coroutine holds it
 * through a QPointer and checks it again after each one.
 */
#include "screens/settings/panes/storage_pane.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/main_screen/controllers/clear_cache_flow.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {

GlassText* muted(const QString& value, double size = 13, int weight = 400) {
  return new GlassText(value, size, weight, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; });
}

GlassText* strong(const QString& value, double size = 15, int weight = 600) {
  return new GlassText(value, size, weight, [](const GlassStyle& s) { return s.scheme.onSurface; });
}

// An icon of the cards: in the primary colour, or muted for the chevron.
class Glyph : public QWidget {
public:
  Glyph(GlassIcon icon, int side, bool primary) : _icon(icon), _primary(primary) { setFixedSize(side, side); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    paintGlassIcon(p, _icon, QRectF(rect()), _primary ? s.scheme.primary : s.scheme.onSurfaceVariant);
  }

private:
  GlassIcon _icon;
  bool _primary;
};

// Returns a new card and points inner at that card's layout. Each call redirects inner, so a
// card's content has to be added before the next call.
GlassCard* card(QVBoxLayout*& inner) {
  auto* c = new GlassCard;
  auto* cBody = new QWidget;
  inner = new QVBoxLayout(cBody);
  inner->setContentsMargins(0, 0, 0, 0);
  c->setPadding(QMargins(16, 16, 16, 16));
  c->setChild(cBody);
  inner->setSpacing(6);
  return c;
}

}  // namespace

StoragePane::StoragePane(Services services, QWidget* parent) : QWidget(parent), _services(std::move(services)) {
  setObjectName(QStringLiteral("StoragePane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QVBoxLayout* inner = nullptr;
  column->addWidget(card(inner));
  inner->addWidget(muted(QStringLiteral("Управление хранилищем приложения. Очистка кэша не удаляет сообщения и аккаунт.")));

  GlassCard* library = card(inner);
  library->setObjectName(QStringLiteral("media_library_card"));
  auto* libraryRow = new QHBoxLayout;
  libraryRow->setSpacing(12);
  libraryRow->addWidget(new Glyph(GlassIcon::appGrid, 24, true), 0, Qt::AlignVCenter);
  auto* libraryTexts = new QVBoxLayout;
  libraryTexts->setSpacing(2);
  libraryTexts->addWidget(strong(QStringLiteral("Медиатека")));
  libraryTexts->addWidget(muted(QStringLiteral("Просмотр всех кэшированных медиафайлов")));
  libraryRow->addLayout(libraryTexts, 1);
  libraryRow->addWidget(new Glyph(GlassIcon::chevronRight, 20, false), 0, Qt::AlignVCenter);
  inner->addLayout(libraryRow);
  QPointer<StoragePane> pane(this);
  // The callback is read at the tap, not copied here, so one set later through setOpenMediaLibrary
  // takes effect. Without a callback the tap does nothing.
  library->setOnTap([pane] {
    if (pane && pane->_services.openMediaLibrary) pane->_services.openMediaLibrary();
  });
  column->addWidget(library);

  column->addWidget(card(inner));
  inner->addWidget(strong(QStringLiteral("Кэш")));
  for (const auto& [name, content] : {std::pair{"Медиа-кэш", "Изображения, видео, аудио"},
                                      std::pair{"Кэш сообщений", "Локальная копия переписок"},
                                      std::pair{"Временные файлы", "Загрузки, превью"}}) {
    inner->addWidget(strong(QString::fromUtf8(name), 13, 500));
    inner->addWidget(muted(QString::fromUtf8(content), 12));
  }
  QPointer<StoragePane> self = pane;
  // The returned task is dropped, but a QCoro coroutine goes on running without it.
  auto* clear = new GlassGradientButton(GlassIcon::deleteBin, QStringLiteral("Очистить кэш"), [self] { clearCache(self); });
  clear->setObjectName(QStringLiteral("clear_cache"));
  // Lets the button fill the card's width and keeps its own vertical policy.
  clear->setSizePolicy(QSizePolicy::Expanding, clear->sizePolicy().verticalPolicy());
  inner->addWidget(clear);
  column->addStretch(1);
}

// Static, with the pane passed as a QPointer, because a member coroutine would go on using this
// after the pane's destruction.
QCoro::Task<void> StoragePane::clearCache(QPointer<StoragePane> pane) {
  if (!pane) co_return;
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Очистить кэш?");
  options.message =
      QStringLiteral("Будут удалены временные файлы, медиа-кэш и превью. Сообщения и аккаунт не затрагиваются.");
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Очистить");
  options.titleIcon = GlassIcon::deleteBin;
  QWidget* window = pane->window();
  auto dialog = ConfirmDialog::show(window, options);
  const std::optional<bool> answer = co_await dialog;
  // A dismissed dialog answers nothing, and clears nothing.
  if (!answer || !*answer || !pane) co_return;
  // Counted before the clearing is awaited, so the number covers runs still in progress and says
  // nothing about their success.
  ++pane->_clearsBegun;
  // A copy, so that the rest of the target setup reads nothing through the pane.
  const Services services = pane->_services;
  ClearCacheFlow::Targets targets;
  targets.local = services.localCache;
  targets.media = services.mediaCache;
  targets.decryptedMedia = services.decryptedMedia;
  targets.networkImages = services.networkImages;
  targets.documentThumbnails = services.documentThumbnails;
  targets.uploads = services.uploads;
  targets.tempDir = services.tempDir;
  // Asked for now rather than at construction, so the path belongs to the account active at this
  // moment. An answer of none becomes an empty QString, and with no function set the target keeps
  // its default.
  if (services.videoPlaybackCopies) targets.videoPlaybackCopies = services.videoPlaybackCopies().value_or(QString());
  auto clearing = ClearCacheFlow::run(targets);
  const ClearCacheFlow::Outcome outcome = co_await clearing;
  // Closing the pane during the clearing does not stop this coroutine; it only leaves the outcome
  // unreported.
  if (pane) ClearCacheFlow::report(outcome);
}

}  // namespace tamrix
