// The avatar side of the own profile: the gallery, uploads, drops, replacement, the main avatar,
// deletion, and the viewer and manager panel they open.
#include "features/profile/controllers/profile_controller.h"
#include "features/profile/controllers/profile_failure.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tamrix {

// Runs the avatar gallery against the server ports and mirrors the outcome in the screen's state.
// The public coroutine methods pass a QPointer to a static coroutine, which tests it again after
// its waits, since the controller can be destroyed while one is pending. `_fetch` supplies the
// list to reloads, the viewer, the manager and replacements. New pictures go through `_uploadRefs`
// first, and its address is then registered as a gallery entry. Successful changes end with
// `loadUserData` and an unawaited `reloadGallery`, so their tasks finish before the new list
// arrives.
QCoro::Task<std::vector<AvatarItem>> ProfileController::fetchUserAvatars() {
  return _fetch(QPointer<ProfileController>(this));
}

// Doesn't throw for a failed request: the error text lands in `galleryError` and the caller gets
// an empty list. An empty result alone therefore can't tell an empty gallery from a failure. With
// the port unset, `galleryError` keeps its earlier value.
QCoro::Task<std::vector<AvatarItem>> ProfileController::_fetch(QPointer<ProfileController> self) {
  std::vector<AvatarItem> none;
  if (!self || !self->_ports.avatars) co_return none;
  // The port and base URL are copied into the coroutine frame, so parsing the reply needs nothing
  // from a controller that may be gone by then.
  const auto fetch = self->_ports.avatars;
  const QString baseUrl = self->_ports.baseUrl;
  try {
    auto asking = fetch();
    const Json reply = co_await asking;
    std::vector<AvatarItem> items = OwnProfileRules::galleryFromReply(reply, baseUrl);
    // A successful fetch is what clears an earlier error. The items are returned even when the
    // controller has gone, so callers test `self` for themselves.
    if (self && self->_state.galleryError) self->_mutate([](ProfileState& s) { s.galleryError.reset(); });
    co_return items;
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    AppLogger::instance().w(QStringLiteral("Avatar gallery API failed"), Json{{"error", toStd(text)}});
    if (self) self->_mutate([&](ProfileState& s) { s.galleryError = text; });
  }
  co_return none;
}

QCoro::Task<void> ProfileController::reloadGallery(bool preserveIndex) {
  return _reload(QPointer<ProfileController>(this), preserveIndex);
}

// Replaces the gallery with whatever `_fetch` returns; after a failed fetch that is an empty list
// with the page at 0.
QCoro::Task<void> ProfileController::_reload(QPointer<ProfileController> self, bool preserveIndex) {
  if (!self) co_return;
  auto fetching = _fetch(self);
  std::vector<AvatarItem> items = co_await fetching;
  if (!self) co_return;
  const int count = static_cast<int>(items.size());
  // Index and items change in one `_mutate`, so listeners get a single `changed()` and never see a
  // new list paired with an old, out-of-range page.
  self->_mutate([&](ProfileState& s) {
    // Keeps the page where possible: page 4 with 3 items left becomes 2, page 1 stays 1. An empty
    // list must skip the clamp, because its upper bound would be -1, below the lower one, which
    // std::clamp doesn't allow.
    s.pageIndex = preserveIndex && count > 0 ? std::clamp(s.pageIndex, 0, count - 1) : 0;
    s.avatarItems = std::move(items);
  });
}

void ProfileController::setPageIndex(int index) {
  // Only the lower bound is enforced here, so -1 becomes 0 but an index past the last item is
  // stored as given. A reload that preserves the index brings it back into range.
  _mutate([index](ProfileState& s) { s.pageIndex = std::max(0, index); });
}

void ProfileController::setDragOver(bool over) {
  _mutate([over](ProfileState& s) { s.dragOver = over; });
}

// Guarantees a non-empty `avatarUrl` on return, which is why `_upload` and `_replace` dereference
// it without a test. `avatarFileId` stays optional and has to be checked. Failures, including an
// unset port, are thrown for the caller's catch to report.
QCoro::Task<AvatarUploadRefs> ProfileController::_uploadRefs(QPointer<ProfileController> self, QString file) {
  if (!self || !self->_ports.upload) throw std::runtime_error("upload unavailable");
  auto uploading = self->_ports.upload(file);
  const Json reply = co_await uploading;
  AvatarUploadRefs refs = OwnProfileRules::uploadRefs(reply);
  if (!refs.avatarUrl || refs.avatarUrl->isEmpty()) throw std::runtime_error("Server returned no avatar URL");
  co_return refs;
}

// Writes the new picture into a copy of the session's user map and hands the whole map to
// `updateUser`, keeping its other fields. This is a member coroutine without a QPointer, so it may
// use `this` only before its single wait; callers re-check `self` afterwards.
QCoro::Task<void> ProfileController::_updateUserAvatar(AvatarUploadRefs refs) {
  Json copy = user().value_or(Json::object());
  copy["avatar_url"] = toStd(refs.avatarUrl.value_or(QString()));
  if (refs.avatarFileId && !refs.avatarFileId->isEmpty()) copy["avatar_file_id"] = toStd(*refs.avatarFileId);
  if (!_ports.updateUser) co_return;
  auto updating = _ports.updateUser(std::move(copy));
  co_await updating;
}

QCoro::Task<void> ProfileController::pickAndUploadAvatar(bool makeMain) {
  return _pick(QPointer<ProfileController>(this), makeMain);
}

QCoro::Task<void> ProfileController::_pick(QPointer<ProfileController> self, bool makeMain) {
  if (!self || !self->_ports.pickImage) co_return;
  std::optional<QString> file;
  try {
    auto picking = self->_ports.pickImage();
    file = co_await picking;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("Ошибка выбора аватара для загрузки"),
                            profileFailureText(std::current_exception()));
    if (self) AppNotificationService::error(QStringLiteral("Не удалось выбрать изображение"));
    co_return;
  }
  // No file means nothing was picked, which ends quietly without a notification.
  if (!self || !file) co_return;
  auto uploading = _upload(self, *file, makeMain);
  co_await uploading;
  if (!self) co_return;
  // Runs whatever the outcome of `_upload`, which reports its own errors rather than throwing them
  // and reloads only on success. The page goes back to 0.
  self->reloadGallery(false);
}

QCoro::Task<void> ProfileController::uploadAvatar(QString file, bool makeMain) {
  return _upload(QPointer<ProfileController>(this), std::move(file), makeMain);
}

QCoro::Task<void> ProfileController::_upload(QPointer<ProfileController> self, QString file, bool makeMain) {
  // `uploadingAvatar` acts as the lock: a second upload started while one is pending returns at
  // once without a message. Each exit that leaves the controller alive must clear it, or later
  // uploads would be ignored.
  if (!self || self->_state.uploadingAvatar) co_return;
  self->_mutate([](ProfileState& s) {
    s.uploadingAvatar = true;
    s.progress = true;
  });
  // The copy keeps the port functions alive in this coroutine's frame while their tasks run, even
  // if the controller is destroyed meanwhile.
  const ProfilePorts ports = self->_ports;
  try {
    auto refsTask = _uploadRefs(self, file);
    const AvatarUploadRefs refs = co_await refsTask;
    if (!self) co_return;
    Json body{{"avatar_url", toStd(*refs.avatarUrl)}};
    if (refs.avatarFileId && !refs.avatarFileId->isEmpty()) body["avatar_file_id"] = toStd(*refs.avatarFileId);
    // Copied before `is_main` is added, so the profile patch carries only the address and the file
    // id, while the gallery entry carries all three.
    Json profileBody = body;
    body["is_main"] = makeMain;
    bool inGallery = true;
    try {
      if (!ports.addAvatar) throw std::runtime_error("gallery unavailable");
      auto adding = ports.addAvatar(body);
      co_await adding;
    } catch (...) {
      // Only a flag is set here because C++ forbids `co_await` inside a catch handler; the
      // fallback request has to run after the block. An unset `addAvatar` port takes the same
      // route.
      inGallery = false;
    }
    if (!self) co_return;
    // A gallery that refuses the entry still gets the picture as the profile photo.
    if (!inGallery) {
      if (!ports.patchMe) throw std::runtime_error("profile unavailable");
      auto patching = ports.patchMe(profileBody);
      co_await patching;
      if (!self) co_return;
    }
    auto updating = self->_updateUserAvatar(refs);
    co_await updating;
    if (!self) co_return;
    self->_mutate([](ProfileState& s) {
      s.progress = false;
      s.uploadingAvatar = false;
    });
    AppNotificationService::success(inGallery ? QStringLiteral("Аватар добавлен")
                                              : QStringLiteral("Фото профиля обновлено"));
    self->loadUserData();
    self->reloadGallery(false);
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    AppLogger::instance().e(QStringLiteral("Ошибка загрузки аватара"), text);
    if (!self) co_return;
    self->_mutate([](ProfileState& s) {
      s.progress = false;
      s.uploadingAvatar = false;
    });
    AppNotificationService::error(QStringLiteral("Ошибка загрузки аватара: ") + text);
  }
}

QCoro::Task<void> ProfileController::handleDrop(QString path) { return _drop(QPointer<ProfileController>(this), path); }

// Turns a dropped path into a readable file, trying the host's copy, then its own copy in
// `tempDir`, then the original path. The result becomes the draft avatar and goes to `_save`, not
// through `_upload`.
QCoro::Task<void> ProfileController::_drop(QPointer<ProfileController> self, QString dropped) {
  if (!self || self->_state.saving) co_return;
  self->setDragOver(false);
  const QString path = OwnProfileRules::normalizeFilePath(dropped);
  if (path.isEmpty()) co_return;
  if (QFileInfo(path).isDir()) {
    AppNotificationService::error(QStringLiteral("Можно перетащить только файл изображения"));
    co_return;
  }
  std::optional<QString> copy;
  if (self->_ports.copyViaHost) {
    auto copying = self->_ports.copyViaHost(path);
    const std::optional<QString> native = co_await copying;
    if (!self) co_return;
    // The host's answer counts only if the file it names exists; otherwise the local copy below is
    // tried.
    if (native && QFileInfo::exists(*native)) copy = native;
  }
  if (!copy) {
    QFile source(path);
    if (source.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = source.readAll();
      const QString name = QFileInfo(path).fileName();
      // With `tempDir` "/tmp", a dropped "/home/u/cat.png" is copied to
      // "/tmp/tamrix_avatar_cat.png". Keeping the file name keeps its extension, and an earlier
      // copy of the same name is overwritten.
      const QString target = self->_ports.tempDir + QStringLiteral("/tamrix_avatar_") +
                             (name.isEmpty() ? QStringLiteral("dropped_avatar") : name);
      QFile out(target);
      // An empty source or a short write leaves `copy` unset, so a partly written file isn't used
      // and the original path is the next candidate.
      if (!bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) copy = target;
    }
  }
  if (!copy && QFileInfo::exists(path)) copy = path;
  if (!copy) {
    AppNotificationService::error(QStringLiteral("Файл не найден или недоступен"));
    co_return;
  }
  // The name the person dropped decides, not the name of the copy.
  if (!OwnProfileRules::isImagePath(path) && !OwnProfileRules::isImagePath(*copy)) {
    AppNotificationService::error(QStringLiteral("Поддерживаются только изображения"));
    co_return;
  }
  const QString file = *copy;
  self->_mutate([&](ProfileState& s) {
    s.draftAvatarFile = file;
    s.hasChanges = true;
  });
  auto saving = _save(self);
  co_await saving;
}

QCoro::Task<void> ProfileController::viewAvatar() { return _view(QPointer<ProfileController>(this)); }

// Opens the gallery viewer at the current avatar, or a single picture when the list is empty,
// which includes a failed fetch. `_fetch` handles request errors itself, so the progress dialog
// comes down without a try block here.
QCoro::Task<void> ProfileController::_view(QPointer<ProfileController> self) {
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.progress = true; });
  auto fetching = _fetch(self);
  std::vector<AvatarItem> list = co_await fetching;
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.progress = false; });
  const QString shownName = self->displayName();
  const std::optional<QString> name = shownName.isEmpty() ? std::nullopt : std::optional<QString>(shownName);
  const std::optional<QString> current = self->resolveCurrentAvatarUrl();
  if (list.empty()) {
    const std::optional<QString> draft = self->_state.draftAvatarFile;
    // With neither a draft nor a current address there is nothing to show, so no view opens.
    if (!draft && (!current || current->isEmpty())) co_return;
    if (self->_ports.openPicture) self->_ports.openPicture(draft, current, name);
    co_return;
  }
  if (self->_ports.openGallery) self->_ports.openGallery(list, OwnProfileRules::initialIndex(list, current), name);
}

QCoro::Task<void> ProfileController::replaceAvatar(AvatarItem entry, QString file, int galleryCount) {
  return _replace(QPointer<ProfileController>(this), std::move(entry), std::move(file), galleryCount);
}

QCoro::Task<void> ProfileController::_replace(QPointer<ProfileController> self, AvatarItem entry, QString file,
                                              int count) {
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.progress = true; });
  const ProfilePorts ports = self->_ports;
  // A full gallery has no room for the new entry until the old one goes; it goes only once the
  // new picture is stored, and comes back when the new entry is refused after all.
  const bool full = entry.id && count >= OwnProfileRules::kGalleryLimit;
  try {
    auto refsTask = _uploadRefs(self, file);
    const AvatarUploadRefs refs = co_await refsTask;
    if (!self) co_return;
    // Both ports are required before the gallery is touched, so a replacement can't stop halfway
    // for lack of one.
    if (!ports.addAvatar || !ports.deleteAvatar) throw std::runtime_error("gallery unavailable");
    if (full) {
      auto removing = ports.deleteAvatar(*entry.id);
      co_await removing;
      if (!self) co_return;
    }
    Json body{{"avatar_url", toStd(*refs.avatarUrl)}};
    if (refs.avatarFileId && !refs.avatarFileId->isEmpty()) body["avatar_file_id"] = toStd(*refs.avatarFileId);
    body["is_main"] = entry.isMain;
    if (entry.displayOrder) body["display_order"] = *entry.displayOrder;
    // The refusal is kept and handled after the handler because restoring the old entry needs
    // `co_await`, which a catch block can't contain.
    std::exception_ptr refused;
    try {
      auto adding = ports.addAvatar(body);
      co_await adding;
    } catch (...) {
      refused = std::current_exception();
    }
    if (refused) {
      // Restoring applies only if the old entry was already deleted and its address is known. If
      // that fails too, it is just logged, and the first refusal is still the error rethrown and
      // shown.
      if (full && entry.url) {
        Json back{{"avatar_url", toStd(*entry.url)}, {"is_main", entry.isMain}};
        if (entry.displayOrder) back["display_order"] = *entry.displayOrder;
        try {
          auto restoring = ports.addAvatar(back);
          co_await restoring;
        } catch (...) {
          AppLogger::instance().e(QStringLiteral("Ошибка замены аватара"),
                                  profileFailureText(std::current_exception()));
        }
      }
      std::rethrow_exception(refused);
    }
    if (!self) co_return;
    if (!full && entry.id) {
      auto removing = ports.deleteAvatar(*entry.id);
      co_await removing;
      if (!self) co_return;
    }
    // Only the main entry doubles as the profile photo; replacing another one leaves the session's
    // user map alone.
    if (entry.isMain) {
      auto updating = self->_updateUserAvatar(refs);
      co_await updating;
      if (!self) co_return;
    }
    self->_mutate([](ProfileState& s) { s.progress = false; });
    AppNotificationService::success(QStringLiteral("Аватар обновлён"));
    self->loadUserData();
    self->reloadGallery(true);
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    AppLogger::instance().e(QStringLiteral("Ошибка замены аватара"), text);
    if (!self) co_return;
    self->_mutate([](ProfileState& s) { s.progress = false; });
    AppNotificationService::error(QStringLiteral("Ошибка замены аватара: ") + text);
    // A failure can come after the gallery has already changed, for example when the new entry was
    // added but deleting the old one failed. Reloading shows what the server really holds.
    self->reloadGallery(true);
  }
}

QCoro::Task<void> ProfileController::setMainAvatar(int64_t id) {
  return _makeMain(QPointer<ProfileController>(this), id);
}

// Takes the new main picture from the server's reply and writes it to the session's user map. If
// the reply has no usable address, it refreshes the whole profile instead.
QCoro::Task<void> ProfileController::_makeMain(QPointer<ProfileController> self, int64_t id) {
  if (!self) co_return;
  const ProfilePorts ports = self->_ports;
  try {
    if (!ports.setMain) throw std::runtime_error("gallery unavailable");
    auto making = ports.setMain(id);
    const Json reply = co_await making;
    if (!self) co_return;
    AvatarUploadRefs refs;
    refs.avatarUrl = mapread::textForm(mapread::present(reply, "avatar_url"));
    refs.avatarFileId = mapread::textForm(mapread::present(reply, "avatar_file_id"));
    if (refs.avatarUrl && !refs.avatarUrl->isEmpty()) {
      auto updating = self->_updateUserAvatar(refs);
      co_await updating;
    } else if (ports.refreshUserProfile) {
      // A reply without the address: the server's profile says which picture is main now.
      auto refreshing = ports.refreshUserProfile();
      co_await refreshing;
    }
    if (!self) co_return;
    AppNotificationService::success(QStringLiteral("Главный аватар обновлён"));
    self->loadUserData();
    self->reloadGallery(true);
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    AppLogger::instance().e(QStringLiteral("Ошибка установки главного аватара"), text);
    if (!self) co_return;
    AppNotificationService::error(QStringLiteral("Ошибка установки главного аватара: ") + text);
  }
}

QCoro::Task<void> ProfileController::deleteAvatar(int64_t id) { return _remove(QPointer<ProfileController>(this), id); }

QCoro::Task<void> ProfileController::_remove(QPointer<ProfileController> self, int64_t id) {
  if (!self) co_return;
  const ProfilePorts ports = self->_ports;
  try {
    if (!ports.deleteAvatar) throw std::runtime_error("gallery unavailable");
    auto removing = ports.deleteAvatar(id);
    co_await removing;
    if (!self) co_return;
    AppNotificationService::success(QStringLiteral("Аватар удалён"));
    // The deleted picture may have been the profile photo, so the session is refreshed from the
    // server, and awaited, before the fields and gallery are reloaded.
    if (ports.refreshUserProfile) {
      auto refreshing = ports.refreshUserProfile();
      co_await refreshing;
      if (!self) co_return;
    }
    self->loadUserData();
    self->reloadGallery(true);
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    AppLogger::instance().e(QStringLiteral("Ошибка удаления аватара"), text);
    if (!self) co_return;
    AppNotificationService::error(QStringLiteral("Ошибка удаления аватара: ") + text);
  }
}

QCoro::Task<void> ProfileController::openManager() { return _manager(QPointer<ProfileController>(this)); }

QCoro::Task<void> ProfileController::_manager(QPointer<ProfileController> self) {
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.progress = true; });
  auto fetching = _fetch(self);
  std::vector<AvatarItem> loaded = co_await fetching;
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.progress = false; });
  // An empty or failed fetch opens the panel with the draft or current picture instead, and `full`
  // false withholds delete and set main, which need server entries.
  const bool full = !loaded.empty();
  std::vector<AvatarItem> entries = full ? loaded
                                         : OwnProfileRules::headerItems(self->_state.draftAvatarFile, std::nullopt, {},
                                                                        self->resolveCurrentAvatarUrl());
  if (!self->_ports.openManager) co_return;
  try {
    auto showing = self->_ports.openManager(std::move(entries), full);
    co_await showing;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("Ошибка открытия менеджера аватаров"),
                            profileFailureText(std::current_exception()));
    if (self) AppNotificationService::error(QStringLiteral("Не удалось открыть галерею"));
  }
  if (!self) co_return;
  // The panel may have changed the gallery while open, so the list is read again once it closes,
  // and also when opening it failed.
  self->reloadGallery(true);
}

QCoro::Task<void> ProfileController::replaceFromManager(AvatarItem entry, QString file) {
  return _replaceFromManager(QPointer<ProfileController>(this), std::move(entry), std::move(file));
}

// Splits on the entry's id: without one, the file is uploaded as a new main avatar; with one,
// `_replace` runs.
QCoro::Task<void> ProfileController::_replaceFromManager(QPointer<ProfileController> self, AvatarItem entry,
                                                         QString file) {
  if (!self) co_return;
  if (!entry.id) {
    auto uploading = _upload(self, file, true);
    co_await uploading;
    co_return;
  }
  // The count is fetched anew because `_replace` picks its order of steps from it, and the list
  // the panel was opened with may be outdated. A failed fetch counts as 0, which selects adding
  // before deleting.
  auto fetching = _fetch(self);
  const std::vector<AvatarItem> fresh = co_await fetching;
  if (!self) co_return;
  auto replacing = _replace(self, std::move(entry), std::move(file), static_cast<int>(fresh.size()));
  co_await replacing;
}

}  // namespace tamrix
