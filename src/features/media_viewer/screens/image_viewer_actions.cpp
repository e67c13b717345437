/*
 * Carries out the viewer's commands as coroutines: saving, showing in the file manager, sharing,
 * forwarding, reading a QR code, the menu and the outcomes of the edit mode. Work that needs a
 * picture's bytes starts in `_download`, which leaves a file at a path given by `_copies`; that
 * file then goes to Downloads, to a chat or to the QR reader. The viewer can vanish during a
 * co_await, so members are reached afterwards through a QPointer that is tested first. Saving,
 * sharing and edit outcomes hold a Busy flag of the state, which has to be ended on the paths
 * where this object still lives.
 */
#include "features/media_viewer/screens/image_viewer_actions.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "design/fixed_hues.h"
#include "design/media_viewer_colors.h"
#include "features/conversation/media/conversation_media_rules.h"
#include "features/media_viewer/controllers/viewer_qr_routing.h"
#include "features/media_viewer/screens/viewer_choice_sheet.h"
#include "logging/leveled_logger.h"
#include "services/media/media_saver_service.h"
#include "services/media/qr_image_reader.h"
#include "services/notifications/app_notification_service.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QtConcurrent>

namespace tamrix {

namespace {

// Built on the first call and kept until the program ends, so no logger is constructed during
// static initialisation.
const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("ImageViewer"));
  return logger;
}

// Callers take this text inside their catch block, because std::current_exception() is null once
// the handler is left.
QString failureText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

QString lastSegment(const QString& path) { return QFileInfo(path).fileName(); }

// A missing or blank name gives way to the name of the local copy: "  " trims to nothing, so a
// file ".../a.jpg" yields "a.jpg".
QString preferredName(const MediaGalleryItem& item, const QString& file) {
  const QString name = item.fileName ? item.fileName->trimmed() : QString();
  return name.isEmpty() ? lastSegment(file) : name;
}

// A free function with the path by value: the pool thread works on its own string and touches
// nothing of the viewer.
std::optional<std::optional<QString>> qrTextOf(QString path) { return QrImageReader::readFile(path); }

}  // namespace

// As a child of the viewer this object is destroyed with it at the latest, and that is what turns
// the `self` pointers of suspended coroutines null.
ImageViewerActions::ImageViewerActions(ImageViewer& viewer, ImageViewerState& state,
                                       const ImageViewerServices& services, const ImageViewer::Callbacks& callbacks)
    : QObject(&viewer),
      _viewer(&viewer),
      _state(state),
      _services(services),
      _callbacks(callbacks),
      _copies(services.tempDir, services.clock) {}

// Looks at the extension alone and never opens the file. "photo.png" gives image/png; a name
// without a known extension yields Qt's default type, which is replaced by video/mp4 or image/jpeg
// according to `video`.
QString ImageViewerActions::mimeFor(const QString& fileName, bool video) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  if (type.isValid() && !type.isDefault()) return type.name();
  return video ? QStringLiteral("video/mp4") : QStringLiteral("image/jpeg");
}

// False as soon as closing starts, even while the viewer object still exists. Running work uses it
// to keep quiet, not to stop: a save begun before closing goes on without its notification.
bool ImageViewerActions::_shown() const { return _viewer && !_viewer->isClosing(); }

// Finds the item by equality, since callers hold copies of items while `_download` needs an index.
// Of equal items the first one wins; -1 means the item is not in the list now, and the loops that
// call this skip it.
int ImageViewerActions::_indexOf(const MediaGalleryItem& item) const {
  const auto& items = _state.items();
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k] == item) return int(k);
  }
  return -1;
}

// The public entry wraps `this` in a QPointer parameter. The coroutine keeps that pointer in its
// own frame, so it can still be tested after the viewer is gone.
QCoro::Task<QString> ImageViewerActions::downloadToTemp(int index, QString prefix) {
  return _download(QPointer<ImageViewerActions>(this), index, std::move(prefix));
}

// Ends with the path of a local file or with an exception, never with an empty result. Callers
// show the exception's message to the user, so the texts thrown here are written for display.
QCoro::Task<QString> ImageViewerActions::_download(QPointer<ImageViewerActions> self, int index, QString prefix) {
  if (!self) throw AppException(QStringLiteral("Не удалось загрузить изображение"));
  const MediaGalleryItem* found = self->_state.itemAt(index);
  if (!found) throw AppException(QStringLiteral("Не удалось загрузить изображение"));
  // Copied because `found` points into the state's list, which may change or disappear during the
  // co_await below.
  const MediaGalleryItem item = *found;
  const QString failure =
      item.isVideo ? QStringLiteral("Не удалось загрузить видео") : QStringLiteral("Не удалось загрузить изображение");
  const QString extension = ImageViewerState::extensionFromSource(item.url, item.fileName, item.isVideo);
  const QString path = self->_copies.pathFor(prefix, index, extension);
  // A source already on disk is copied too, with no request made, so later steps work on the copy
  // and not on the user's own file.
  if (const std::optional<QString> local = ImageViewerState::localFilePath(item.url)) {
    self->_copies.copyFile(*local, path, failure);
    co_return path;
  }
  QByteArray bytes;
  if (ConversationMediaRules::isEncryptedFileInfo(item.fileInfo)) {
    // The attachment travels encrypted: its plaintext, never the ciphertext, leaves the viewer.
    if (!self->_services.decrypt) throw AppException(failure);
    // An exception from `decrypt` passes to the caller with its own message, unlike one from
    // `get`, which is replaced below.
    auto decrypting = self->_services.decrypt(item.fileInfo, item.url, item.isVideo);
    bytes = co_await std::move(decrypting);
  } else {
    if (!self->_services.get) throw AppException(failure);
    ImageViewerServices::Headers headers;
    const std::optional<QString> bearer = ImageViewerState::bearerFor(self->_state.tokenOf(index));
    const QUrl url(item.url);
    // The bearer token is attached just for addresses that `isOwnServer` accepts; sent with each
    // request, it would be handed to foreign hosts. If that function is not set, the request goes
    // out without the header.
    if (bearer && self->_services.isOwnServer && self->_services.isOwnServer(url))
      headers.insert(QStringLiteral("Authorization"), *bearer);
    try {
      auto getting = self->_services.get(item.url, headers);
      bytes = co_await std::move(getting);
    } catch (...) {
      // Whatever went wrong in the transfer, the user reads the picture or video wording chosen
      // above instead of a technical message.
      throw AppException(failure);
    }
  }
  // From the awaits on, `self` is not read again: the file is written from locals even if the
  // viewer closed meanwhile. That is why callers have to test their own pointer after awaiting
  // this.
  ViewerItemCopies::write(path, bytes);
  co_return path;
}

// Asks whether an action concerns the open item or the whole group. No value means that there is
// no current item, the sheet gave no choice, or the viewer is gone; callers then stop silently. A
// single item is returned without asking.
QCoro::Task<std::optional<std::vector<MediaGalleryItem>>> ImageViewerActions::pickItems(QString word) {
  QPointer<ImageViewerActions> self(this);
  const MediaGalleryItem* current = _state.currentItem();
  if (!current) co_return std::nullopt;
  if (_state.count() == 1) co_return std::vector<MediaGalleryItem>{*current};
  ViewerChoiceSheet::Choices choices;
  // `word` is a verb that goes into the title and both options. With "Сохранить" and 5 items the
  // second option reads "Сохранить для всей группы", with "Все 5 элементов в этой группе" beneath.
  choices.title = ImageViewerState::scopeTitle(word);
  choices.options = {{word + QStringLiteral(" только для текущего"), QStringLiteral("Только открытое изображение"),
                   MediaViewerColors::accent()},
                  {word + QStringLiteral(" для всей группы"),
                   QStringLiteral("Все %1 элементов в этой группе").arg(_state.count()), MediaViewerColors::accent()}};
  choices.cancelLabel = QStringLiteral("Отмена");
  choices.heightFactor = 0.5;
  choices.maxWidth = 460;
  auto asking = ViewerChoiceSheet::show(_viewer, std::move(choices));
  const std::optional<int> choice = co_await std::move(asking);
  if (!self || !choice) co_return std::nullopt;
  if (*choice == 0) {
    // Read again rather than taken from `current`, which was fetched before the sheet opened: the
    // current item may have changed since, and that pointer may no longer be valid.
    const MediaGalleryItem* now = self->_state.currentItem();
    if (!now) co_return std::nullopt;
    co_return std::vector<MediaGalleryItem>{*now};
  }
  // Copied out of the state, so the caller's list stays as chosen while its long loop of downloads
  // runs.
  std::vector<MediaGalleryItem> all = self->_state.items();
  co_return all;
}

QCoro::Task<void> ImageViewerActions::saveButton() {
  QPointer<ImageViewerActions> self(this);
  auto picking = pickItems(QStringLiteral("Сохранить"));
  std::optional<std::vector<MediaGalleryItem>> items = co_await std::move(picking);
  if (!self || !items || items->empty()) co_return;
  auto saving = _saveItems(self, std::move(*items));
  co_await std::move(saving);
}

QCoro::Task<void> ImageViewerActions::saveItems(std::vector<MediaGalleryItem> items) {
  return _saveItems(QPointer<ImageViewerActions>(this), std::move(items));
}

// Handles the items one after another. If the second of three throws, the first stays in
// Downloads, the third is not tried, and the error is shown instead of a count.
QCoro::Task<void> ImageViewerActions::_saveItems(QPointer<ImageViewerActions> self,
                                                 std::vector<MediaGalleryItem> items) {
  // When `begin` refuses, the call ends without a message and without `end`, which would otherwise
  // clear the flag of the run that holds it.
  if (!self || !self->_state.begin(ImageViewerState::Busy::saving)) co_return;
  std::optional<QString> failure;
  int saved = 0;
  try {
    for (const MediaGalleryItem& item : items) {
      const int index = self->_indexOf(item);
      // A skipped item still counts in the total: if one of three has left the list and the others
      // are saved, `saveOutcome` receives 2 and 3.
      if (index < 0) continue;
      auto downloading = _download(self, index, QStringLiteral("tamrix"));
      const QString file = co_await std::move(downloading);
      // Leaves the loop rather than the coroutine, so that with a live object but no host the
      // outcome is still reported and the Busy flag still ended.
      if (!self || !self->_services.host) break;
      auto saving = MediaSaverService::saveToDownloads(*self->_services.host, preferredName(item, file), file);
      const std::optional<QString> path = co_await std::move(saving);
      if (!self) co_return;
      if (path) ++saved;
    }
  } catch (...) {
    // The text is only stored here; the notification waits until after the handler, where success
    // and failure share the same checks.
    failure = failureText(std::current_exception());
  }
  if (!self) co_return;
  if (self->_shown()) {
    if (failure) {
      AppNotificationService::error(QStringLiteral("Ошибка сохранения: ") + *failure);
    } else {
      bool success = false;
      const QString text = ImageViewerState::saveOutcome(saved, int(items.size()), &success);
      success ? AppNotificationService::success(text) : AppNotificationService::error(text);
    }
  }
  // Runs even when the viewer is closing and nothing was shown. Left set, the flag would stay busy
  // for whoever asks the state next.
  self->_state.end(ImageViewerState::Busy::saving);
}

QCoro::Task<void> ImageViewerActions::saveCurrentAs() {
  QPointer<ImageViewerActions> self(this);
  const MediaGalleryItem* current = _state.currentItem();
  if (!current || !_services.host) co_return;
  // The name is needed after the download, when `current` may no longer point at a live item.
  const MediaGalleryItem item = *current;
  try {
    auto downloading = _download(self, _state.currentIndex(), QStringLiteral("tamrix_save_as"));
    const QString file = co_await std::move(downloading);
    // The host is tested again here because it is dereferenced next, and the test at the top was
    // made before the download.
    if (!self || !self->_services.host) co_return;
    auto saving = MediaSaverService::saveFileAs(*self->_services.host, preferredName(item, file), file);
    const std::optional<QString> path = co_await std::move(saving);
    if (!self || !self->_shown()) co_return;
    path ? AppNotificationService::success(QStringLiteral("Файл сохранён"))
         : AppNotificationService::error(QStringLiteral("Не удалось сохранить файл"));
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (self && self->_shown()) AppNotificationService::error(QStringLiteral("Ошибка сохранения: ") + text);
  }
}

// What gets shown is a copy saved to Downloads, not the temporary file. The steps depend on each
// other, download, save, reveal, and each failure ends the run with its own message.
QCoro::Task<void> ImageViewerActions::revealCurrent() {
  QPointer<ImageViewerActions> self(this);
  const MediaGalleryItem* current = _state.currentItem();
  if (!current || !_services.host) co_return;
  const MediaGalleryItem item = *current;
  try {
    auto downloading = _download(self, _state.currentIndex(), QStringLiteral("tamrix_finder"));
    const QString file = co_await std::move(downloading);
    if (!self || !self->_services.host) co_return;
    auto saving = MediaSaverService::saveToDownloads(*self->_services.host, preferredName(item, file), file);
    const std::optional<QString> path = co_await std::move(saving);
    if (!self) co_return;
    if (!path) {
      if (self->_shown()) AppNotificationService::error(QStringLiteral("Не удалось подготовить файл"));
      co_return;
    }
    auto revealing = MediaSaverService::revealInFinder(*self->_services.host, *path);
    const bool revealed = co_await std::move(revealing);
    if (!self || !self->_shown()) co_return;
    revealed ? AppNotificationService::success(QStringLiteral("Файл показан в папке"))
             : AppNotificationService::error(QStringLiteral("Не удалось показать файл в папке"));
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (self && self->_shown()) AppNotificationService::error(QStringLiteral("Ошибка: ") + text);
  }
}

QCoro::Task<void> ImageViewerActions::shareItems(std::vector<MediaGalleryItem> items) {
  return _share(QPointer<ImageViewerActions>(this), std::move(items));
}

// Works in two passes: first all the downloads, then all the saves. If the third of three
// downloads fails, nothing has reached Downloads yet. Success shows no notification; the file
// manager opening is the answer.
QCoro::Task<void> ImageViewerActions::_share(QPointer<ImageViewerActions> self, std::vector<MediaGalleryItem> items) {
  if (!self || !self->_state.begin(ImageViewerState::Busy::preparing)) co_return;
  try {
    QStringList files;
    for (const MediaGalleryItem& item : items) {
      const int index = self->_indexOf(item);
      if (index < 0) continue;
      auto downloading = _download(self, index, QStringLiteral("tamrix_share"));
      const QString file = co_await std::move(downloading);
      if (!self) co_return;
      files << file;
    }
    // Reached when no item was found in the list. It also guards `*first` below: with at least one
    // file, the loop either sets `first` or throws.
    if (files.isEmpty()) throw AppException(QStringLiteral("Нет файлов для отправки"));
    // The desktop has no common share menu: the copies go to Downloads and the first is shown in
    // the file manager (the private temporary folder goes away with the program).
    if (!self->_services.host) throw AppException(QStringLiteral("Не удалось подготовить файл"));
    std::optional<QString> first;
    for (const QString& file : files) {
      // The copy keeps its temporary name here, whereas `_saveItems` prefers the item's own file
      // name.
      auto saving = MediaSaverService::saveToDownloads(*self->_services.host, lastSegment(file), file);
      const std::optional<QString> path = co_await std::move(saving);
      if (!self) co_return;
      if (!path) throw AppException(QStringLiteral("Не удалось подготовить файл"));
      if (!first) first = path;
    }
    auto revealing = MediaSaverService::revealInFinder(*self->_services.host, *first);
    const bool revealed = co_await std::move(revealing);
    if (!self) co_return;
    if (!revealed) throw AppException(QStringLiteral("Не удалось показать файл в папке"));
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (self && self->_shown()) AppNotificationService::error(QStringLiteral("Ошибка: ") + text);
  }
  // Comes after the catch block, so a failed share ends the flag as well. The early returns above
  // skip it only when the object, and so its access to the state, is gone.
  if (self) self->_state.end(ImageViewerState::Busy::preparing);
}

// Asks two questions in turn, where to send and then which items, and giving up either one ends
// the action with nothing done. With a single item the second question does not appear.
QCoro::Task<void> ImageViewerActions::forwardButton() {
  QPointer<ImageViewerActions> self(this);
  ViewerChoiceSheet::Choices choices;
  choices.options = {
      {QStringLiteral("Переслать в чат"), QStringLiteral("Отправить внутрь Tamrix"), MediaViewerColors::accent()},
      {QStringLiteral("Поделиться наружу"), QStringLiteral("Показать копию файла в папке"),
       MediaViewerColors::accentViolet()}};
  choices.heightFactor = 0.48;
  choices.maxWidth = 460;
  auto choosing = ViewerChoiceSheet::show(_viewer, std::move(choices));
  const std::optional<int> target = co_await std::move(choosing);
  if (!self || !target) co_return;
  // Depends on the order of the options above: index 0 is the chat, the other is the file manager.
  // Reordering them means changing this test.
  const bool inside = *target == 0;
  auto picking = self->pickItems(inside ? QStringLiteral("Переслать") : QStringLiteral("Поделиться"));
  std::optional<std::vector<MediaGalleryItem>> items = co_await std::move(picking);
  if (!self || !items || items->empty()) co_return;
  if (inside) {
    auto forwarding = _forward(self, std::move(*items));
    co_await std::move(forwarding);
  } else {
    auto sharing = _share(self, std::move(*items));
    co_await std::move(sharing);
  }
}

QCoro::Task<void> ImageViewerActions::forwardInsideApp(std::vector<MediaGalleryItem> items) {
  return _forward(QPointer<ImageViewerActions>(this), std::move(items));
}

// Has two routes. Items that are all messages go to the `forwardItems` callback in one call;
// otherwise each one is downloaded and sent as a file to a chat the user picks. One item with
// `messageId` 0 among four sends all four by the second route.
QCoro::Task<void> ImageViewerActions::_forward(QPointer<ImageViewerActions> self, std::vector<MediaGalleryItem> items) {
  // The empty list is turned away first because `all_of` is true for it and would call the
  // callback with nothing.
  if (!self || items.empty()) co_return;
  const bool allMessages =
      std::all_of(items.begin(), items.end(), [](const MediaGalleryItem& i) { return i.messageId != 0; });
  if (self->_callbacks.forwardItems && allMessages) {
    auto forwarding = self->_callbacks.forwardItems(std::move(items));
    co_await std::move(forwarding);
    co_return;
  }
  if (!self->_services.pickTargetChat || !self->_services.sendFile) co_return;
  auto picking = self->_services.pickTargetChat();
  const std::optional<int64_t> chatId = co_await std::move(picking);
  if (!self || !chatId) co_return;
  try {
    // Each send is awaited before the next download, so files arrive in list order. An exception
    // stops the rest, but what was already sent stays in the chat.
    for (const MediaGalleryItem& item : items) {
      const int index = self->_indexOf(item);
      if (index < 0) continue;
      auto downloading = _download(self, index, QStringLiteral("tamrix_forward"));
      const QString file = co_await std::move(downloading);
      if (!self) co_return;
      const QString name = preferredName(item, file);
      const QString caption = item.caption ? item.caption->trimmed() : QString();
      // The type is worked out from the copy's name, whose extension was settled in `_download`;
      // the item's own `name` may have none.
      auto sending = self->_services.sendFile(*chatId, caption, file, name, mimeFor(lastSegment(file), item.isVideo));
      co_await std::move(sending);
      if (!self) co_return;
    }
    if (!self->_shown()) co_return;
    AppNotificationService::success(items.size() == 1 ? QStringLiteral("Изображение отправлено в чат")
                                                      : QStringLiteral("Отправлено %1 элементов").arg(items.size()));
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (self && self->_shown()) AppNotificationService::error(QStringLiteral("Ошибка пересылки: ") + text);
  }
}

// The text found is offered to handlers in a fixed order: `routeSpecialQr`, then `addContact`, and
// only if neither takes it, a sheet that lets the user copy it. Each handler answers true to end
// the chain.
QCoro::Task<void> ImageViewerActions::scanQr() {
  QPointer<ImageViewerActions> self(this);
  const MediaGalleryItem* current = _state.currentItem();
  if (!current) co_return;
  if (current->isVideo) {
    AppNotificationService::error(QStringLiteral("QR доступен только для изображений"));
    co_return;
  }
  try {
    auto downloading = _download(self, _state.currentIndex(), QStringLiteral("tamrix_qr"));
    const QString file = co_await std::move(downloading);
    if (!self) co_return;
    // Decoding a large picture takes time, so it runs on the background pool and the interface
    // keeps responding.
    auto reading = QtConcurrent::run(&backgroundPool(), &qrTextOf, file);
    const std::optional<std::optional<QString>> read = co_await reading;
    if (!self) co_return;
    // An empty outer value, an empty inner one and an empty string all become an empty text, so
    // one message covers them.
    const QString text = read && *read ? **read : QString();
    if (text.isEmpty()) {
      if (self->_shown()) AppNotificationService::error(QStringLiteral("QR-код не найден на изображении"));
      co_return;
    }
    if (self->_services.routeSpecialQr) {
      auto routing = self->_services.routeSpecialQr(text);
      const bool handled = co_await std::move(routing);
      if (!self || handled) co_return;
    }
    // The text must pass `mayAddContact` before a contact is tried. A false answer from
    // `addContact` is no error: the run falls through to the sheet.
    if (ViewerQrRouting::mayAddContact(text) && self->_services.addContact) {
      auto adding = self->_services.addContact(text);
      const bool added = co_await std::move(adding);
      if (!self || added) co_return;
    }
    // The handlers above may have taken a while, and a sheet should not open over a viewer that is
    // already closing.
    if (!self->_shown()) co_return;
    ViewerChoiceSheet::Choices choices;
    choices.title = QStringLiteral("QR распознан");
    choices.message = text;
    choices.options = {{QStringLiteral("Копировать"), QString(), MediaViewerColors::accent()}};
    choices.cancelLabel = QStringLiteral("Закрыть");
    choices.heightFactor = 0.5;
    choices.maxWidth = 460;
    auto asking = ViewerChoiceSheet::show(self->_viewer, std::move(choices));
    const std::optional<int> choice = co_await std::move(asking);
    if (!self || !choice || *choice != 0) co_return;
    // Copying does not depend on the viewer being shown: the user has made the choice, so only the
    // notification is dropped while closing.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (self->_shown()) AppNotificationService::success(QStringLiteral("QR содержимое скопировано"));
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (self && self->_shown()) AppNotificationService::error(QStringLiteral("Ошибка распознавания QR: ") + text);
  }
}

QCoro::Task<void> ImageViewerActions::showMenu() {
  QPointer<ImageViewerActions> self(this);
  // A copy that has to outlast the sheet: the answer is an index into exactly this list, so a
  // state that changes meanwhile cannot make it point to another action.
  const std::vector<ImageViewerState::MenuEntry> entries = _state.menu();
  ViewerChoiceSheet::Choices choices;
  for (const ImageViewerState::MenuEntry& entry : entries) {
    QColor color = MediaViewerColors::accent();
    switch (entry.action) {
      case ImageViewerState::MenuAction::share:
        color = MediaViewerColors::accentViolet();
        break;
      case ImageViewerState::MenuAction::forward:
        color = FixedHues::blue();
        break;
      case ImageViewerState::MenuAction::remove:
        color = MediaViewerColors::destructive();
        break;
      case ImageViewerState::MenuAction::showInChat:
        color = MediaViewerColors::teal();
        break;
      case ImageViewerState::MenuAction::info:
        color = FixedHues::orange();
        break;
      // Editing, saving, saving as and revealing keep the accent colour set above.
      default:
        break;
    }
    choices.options.push_back({entry.title, entry.subtitle, color});
  }
  auto choosing = ViewerChoiceSheet::show(_viewer, std::move(choices));
  const std::optional<int> choice = co_await std::move(choosing);
  // The index is checked against the list before it is used, and a viewer that began to close
  // while the sheet was open runs no action.
  if (!self || !choice || *choice >= int(entries.size()) || !self->_shown()) co_return;
  const ImageViewerState::MenuAction action = entries[size_t(*choice)].action;
  switch (action) {
    case ImageViewerState::MenuAction::edit:
      self->_state.setEditMode(true);
      co_return;
    case ImageViewerState::MenuAction::save: {
      // `saveButton` asks about the group itself, so the items are not picked here as they are for
      // sharing; doing both would ask twice.
      auto saving = self->saveButton();
      co_await std::move(saving);
      co_return;
    }
    case ImageViewerState::MenuAction::saveAs: {
      auto saving = self->saveCurrentAs();
      co_await std::move(saving);
      co_return;
    }
    case ImageViewerState::MenuAction::reveal: {
      auto revealing = self->revealCurrent();
      co_await std::move(revealing);
      co_return;
    }
    case ImageViewerState::MenuAction::share: {
      auto picking = self->pickItems(QStringLiteral("Поделиться"));
      std::optional<std::vector<MediaGalleryItem>> items = co_await std::move(picking);
      if (!self || !items || items->empty()) co_return;
      auto sharing = _share(self, std::move(*items));
      co_await std::move(sharing);
      co_return;
    }
    case ImageViewerState::MenuAction::forward:
    case ImageViewerState::MenuAction::remove: {
      const bool forward = action == ImageViewerState::MenuAction::forward;
      auto picking = self->pickItems(forward ? QStringLiteral("Переслать") : QStringLiteral("Удалить"));
      std::optional<std::vector<MediaGalleryItem>> items = co_await std::move(picking);
      if (!self || !items || items->empty()) co_return;
      // The function is copied into the coroutine frame, because a coroutine lambda's captures
      // live in its closure: the copy keeps them alive until `running` ends, even if this object
      // is destroyed. This entry uses the callback alone, without the chat picker of `_forward`.
      const auto callback = forward ? self->_callbacks.forwardItems : self->_callbacks.deleteItems;
      if (!callback) co_return;
      auto running = callback(std::move(*items));
      co_await std::move(running);
      co_return;
    }
    case ImageViewerState::MenuAction::showInChat: {
      // Read after the sheet has closed, and passed on with no co_await in between, so the pointer
      // is still good.
      const MediaGalleryItem* current = self->_state.currentItem();
      if (!current || !self->_callbacks.showInChat) co_return;
      auto showing = self->_callbacks.showInChat(*current);
      co_await std::move(showing);
      co_return;
    }
    case ImageViewerState::MenuAction::info:
      AppNotificationService::success(self->_state.infoText());
      co_return;
  }
}

// Gives the downloaded file itself when there is nothing to turn, otherwise the path of a turned
// copy. `self` must be alive at the call, as it is used before the first test; later a lost object
// becomes an exception, since a path has to be returned.
QCoro::Task<QString> ImageViewerActions::_editedFile(QPointer<ImageViewerActions> self) {
  auto downloading = _download(self, self->_state.currentIndex(), QStringLiteral("tamrix_edit_source"));
  const QString source = co_await std::move(downloading);
  if (!self) throw AppException(QStringLiteral("Не удалось подготовить изображение"));
  // The turns are read after the download, so a turn made while it was running still counts.
  const int turns = self->_state.effectiveTurns();
  const MediaGalleryItem* current = self->_state.currentItem();
  if (turns == 0 || !current || current->isVideo) co_return source;
  auto turning = self->_copies.turned(source, turns);
  QString path = co_await std::move(turning);
  if (!self) throw AppException(QStringLiteral("Не удалось подготовить изображение"));
  co_return path;
}

// Settles the target chat first, then takes the Busy flag, then prepares the file and delivers it.
// Saving and sharing both go through Downloads, and sharing also shows the file there; the two
// sends use `sendFile`.
QCoro::Task<void> ImageViewerActions::runEdit(EditOutcome outcome) {
  QPointer<ImageViewerActions> self(this);
  // Keeps a second press from opening the chat picker during a run. It does not replace `begin`
  // below, as another run may start while the picker is open.
  if (_state.isBusy(ImageViewerState::Busy::processingEdit)) co_return;
  const MediaGalleryItem* current = _state.currentItem();
  if (!current) co_return;
  // A `chatId` of 0 stands for no chat, which rules out only `sendHere`; the other outcomes go on
  // without it.
  const std::optional<int64_t> currentChat =
      current->chatId != 0 ? std::optional<int64_t>(current->chatId) : std::nullopt;
  if (outcome == EditOutcome::sendHere && !currentChat) {
    AppNotificationService::error(QStringLiteral("Не удалось определить текущий чат"));
    co_return;
  }
  std::optional<int64_t> target = currentChat;
  if (outcome == EditOutcome::sendOther) {
    if (!_services.pickTargetChat) co_return;
    auto picking = _services.pickTargetChat();
    target = co_await std::move(picking);
    if (!self || !target) co_return;
  }
  // Taken after the picker, so giving up the choice of a chat leaves no flag to clear.
  if (!self->_state.begin(ImageViewerState::Busy::processingEdit)) co_return;
  // Both texts are set before the try block because the handler needs `prefix`: a failed save
  // reads "Ошибка сохранения: " and then the cause.
  QString prefix;
  QString success;
  switch (outcome) {
    case EditOutcome::save:
      prefix = QStringLiteral("Ошибка сохранения");
      success = QStringLiteral("Изменённая версия сохранена");
      break;
    case EditOutcome::sendHere:
      prefix = QStringLiteral("Ошибка отправки");
      success = QStringLiteral("Изменённая версия отправлена в этот чат");
      break;
    case EditOutcome::sendOther:
      prefix = QStringLiteral("Ошибка пересылки");
      success = QStringLiteral("Изменённая версия отправлена в другой чат");
      break;
    case EditOutcome::share:
      prefix = QStringLiteral("Ошибка подготовки");
      success = QStringLiteral("Изменённая версия готова к отправке");
      break;
  }
  try {
    auto preparing = _editedFile(self);
    const QString file = co_await std::move(preparing);
    if (!self) co_return;
    // Read once the file is ready, so it includes what was typed until then. It goes along with
    // the two sends; saving and sharing hand over the file alone.
    const QString caption = self->_state.editedCaption();
    if (outcome == EditOutcome::save || outcome == EditOutcome::share) {
      if (!self->_services.host) throw AppException(QStringLiteral("Не удалось сохранить файл"));
      auto saving = MediaSaverService::saveToDownloads(*self->_services.host, lastSegment(file), file);
      const std::optional<QString> path = co_await std::move(saving);
      if (!self) co_return;
      if (!path) throw AppException(QStringLiteral("Не удалось сохранить файл"));
      if (outcome == EditOutcome::share) {
        auto revealing = MediaSaverService::revealInFinder(*self->_services.host, *path);
        const bool revealed = co_await std::move(revealing);
        if (!self) co_return;
        if (!revealed) throw AppException(QStringLiteral("Не удалось показать файл в папке"));
      }
    } else {
      if (!self->_services.sendFile) throw AppException(QStringLiteral("Не удалось отправить файл"));
      // `target` has a value here: `sendHere` without a chat and `sendOther` without a choice have
      // both returned earlier.
      auto sending = self->_services.sendFile(*target, caption, file, lastSegment(file), QStringLiteral("image/png"));
      co_await std::move(sending);
      if (!self) co_return;
    }
    if (self->_shown()) AppNotificationService::success(success);
  } catch (...) {
    const QString text = failureText(std::current_exception());
    // Logged before the test of `self`, so a failure leaves a trace even when the viewer is gone
    // and nobody can be notified.
    log().warning(QStringLiteral("edit outcome failed: ") + text);
    if (self && self->_shown()) AppNotificationService::error(prefix + QStringLiteral(": ") + text);
  }
  if (self) self->_state.end(ImageViewerState::Busy::processingEdit);
}

}  // namespace tamrix
