/*
 * Builds the storage page as a column of three glass cards: a note, a tappable entry that opens
 * the media library, and a cache card whose button starts the clearing. The button runs a
 * coroutine that asks for confirmation, clears, then reports the outcome. Since the pane can be
 * destroyed while the dialog or the clearing is pending, that coroutine works through a guarded
 * pointer and tests it again after each wait.
 */
#include "screens/storage_pane.h"

#include "app_shell/clear_cache_flow.h"
#include "design/glass_style.h"
#include "widgets/glass/confirm_dialog.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text.h"

#include <QVBoxLayout>

namespace tamrix {

namespace {

GlassText* muted(const QString& value, double size = 13, int weight = 400) {
  return new GlassText(value, size, weight, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; });
}

GlassText* strong(const QString& value, double size = 15, int weight = 600) {
  return new GlassText(value, size, weight, [](const GlassStyle& s) { return s.scheme.onSurface; });
}

// Returns the card for the column and, through `inner`, the layout its rows go into. Each call
// overwrites `inner`, so a card's rows must be added before the next card is made.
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
  inner->addWidget(strong(QStringLiteral("Медиатека")));
  inner->addWidget(muted(QStringLiteral("Просмотр всех кэшированных медиафайлов")));
  // The callback is copied into the lambda, so a tap does not reach back into the pane. With no
  // callback set the tap does nothing.
  library->setOnTap([open = _services.openMediaLibrary] {
    if (open) open();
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
  QPointer<StoragePane> self(this);
  auto* clear = new GlassGradientButton(GlassIcon::deleteBin, QStringLiteral("Очистить кэш"), [self] { clearCache(self); });
  clear->setObjectName(QStringLiteral("clear_cache"));
  inner->addWidget(clear);
  // The stretch takes the spare height, which keeps the cards together at the top.
  column->addStretch(1);
}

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
  // Copied into the coroutine before it suspends again: once the clearing runs, the pane and its
  // `_services` may be gone.
  const Services services = pane->_services;
  auto clearing = ClearCacheFlow::run(services.localCache, services.mediaCache, services.tempDir);
  const ClearCacheFlow::Outcome outcome = co_await clearing;
  // The clearing has ended by now whether or not the pane survived; only the report depends on it.
  if (pane) ClearCacheFlow::report(outcome);
}

}  // namespace tamrix
