/*
 * Turns loosely shaped JSON maps into the values the own profile screen shows, and builds its
 * share texts and file paths. Readers go through candidate keys or sources in a fixed order and
 * take the first that fits; a missing user or a reply of the wrong shape gives an empty result,
 * not an error. Nothing is kept between calls, so the order of calls does not matter.
 */
#include "features/profile/controllers/own_profile_rules.h"

#include "features/contacts/controllers/person_profile_rules.h"
#include "utils/map_readers.h"

#include <QUrl>

namespace tamrix {
namespace {

// Folds a missing value and an empty one into nullopt, so callers can move on to their next key
// with a single test.
std::optional<QString> nonEmptyText(const Json& map, const char* key) {
  const auto text = mapread::textForm(mapread::present(map, key));
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Begins with the line break, so it can be appended to a text as it is; without a name it adds
// nothing, not even an empty line.
QString nameLine(const std::optional<Json>& user) {
  if (!user) return QString();
  const auto name = nonEmptyText(*user, "display_name");
  return name ? QStringLiteral("\nИмя: ") + *name : QString();
}

}  // namespace

QString OwnProfileRules::displayName(const std::optional<Json>& user) {
  if (!user) return QString();
  if (const auto name = nonEmptyText(*user, "display_name")) return *name;
  return nonEmptyText(*user, "name").value_or(QString());
}

// Does not shorten the text: the limit of kAboutLimit is applied by the controller that loads it.
QString OwnProfileRules::about(const std::optional<Json>& user) {
  if (!user) return QString();
  return mapread::textOr(mapread::present(*user, "about")).trimmed();
}

std::optional<QString> OwnProfileRules::userAvatar(const std::optional<Json>& user) {
  if (!user) return std::nullopt;
  // An empty value does not end the search: an empty avatar_url beside an avatar of "a.png" gives
  // "a.png".
  for (const char* key : {"avatar_url", "avatar", "avatarUrl"})
    if (const auto url = nonEmptyText(*user, key)) return url;
  return std::nullopt;
}

// The slot id's character keeps its case. With both texts empty the result is empty too.
QString OwnProfileRules::fallbackLetter(const QString& displayName, const QString& slotId) {
  if (!displayName.isEmpty()) return displayName.left(1).toUpper();
  return slotId.left(1);
}

QString OwnProfileRules::imageShareText(const QString& slotId, const std::optional<Json>& user) {
  return QStringLiteral("Мой QR в Tamrix\nID: ") + slotId + nameLine(user);
}

QString OwnProfileRules::textShareText(const QString& slotId, const std::optional<Json>& user) {
  return QStringLiteral("Добавь меня в Tamrix!\nМой ID: ") + slotId + nameLine(user);
}

QString OwnProfileRules::slotLink(const QString& slotId) { return QStringLiteral("tamrix://contact/") + slotId; }

QString OwnProfileRules::qrImagePath(const QString& dir, const QString& slotId, int64_t nowMs) {
  // An empty slot would leave two dashes in a row in the name, so a word takes its place. The
  // milliseconds keep the files of separate shares apart.
  const QString slot = slotId.isEmpty() ? QStringLiteral("unknown") : slotId;
  return dir + QStringLiteral("/tamrix-qr-") + slot + QLatin1Char('-') + QString::number(nowMs) +
         QStringLiteral(".png");
}

// Takes the nested file object before the reply's own fields, separately for the URL and the id.
// For a reply with file {"id": 7} and a url of "/a.png" beside it, the id comes from the file and
// the URL from the outer level.
AvatarUploadRefs OwnProfileRules::uploadRefs(const Json& reply) {
  AvatarUploadRefs refs;
  if (!reply.is_object()) return refs;
  const Json* file = mapread::present(reply, "file");
  if (file && !file->is_object()) file = nullptr;
  const Json empty = Json::object();
  // A missing or malformed file is replaced by an empty object, so the lookups below need no null
  // test. The object must live as long as f refers to it.
  const Json& f = file ? *file : empty;
  for (const Json* value : {mapread::present(f, "public_url"), mapread::present(f, "url"),
                            mapread::present(reply, "url"), mapread::present(reply, "avatar_url")}) {
    // The first value present decides, even if it has no text form; later candidates are not tried
    // then.
    if (value) {
      refs.avatarUrl = mapread::textForm(value);
      break;
    }
  }
  if (const Json* id = mapread::present(f, "id")) {
    refs.avatarFileId = mapread::textForm(id);
  } else if (const Json* id2 = mapread::present(reply, "file_id")) {
    refs.avatarFileId = mapread::textForm(id2);
  }
  return refs;
}

std::vector<AvatarItem> OwnProfileRules::galleryFromReply(const Json& reply, const QString& baseUrl) {
  // A reply that yields no list and one with an empty list look the same to the caller.
  return PersonProfileRules::avatarsFromReply(reply, baseUrl).value_or(std::vector<AvatarItem>{});
}

std::vector<AvatarItem> OwnProfileRules::headerItems(const std::optional<QString>& draftFile,
                                                     const std::optional<std::vector<AvatarItem>>& loaded,
                                                     const std::vector<AvatarItem>& lastLoaded,
                                                     const std::optional<QString>& currentUrl) {
  // A picked file hides the whole gallery until it is saved or dropped, so the header shows
  // exactly one entry.
  if (draftFile) {
    AvatarItem draft;
    draft.file = draftFile;
    draft.isMain = true;
    return {draft};
  }
  // A loaded but empty list counts as nothing loaded, and the earlier entries stay in view.
  if (loaded && !loaded->empty()) return *loaded;
  if (!lastLoaded.empty()) return lastLoaded;
  if (currentUrl && !currentUrl->isEmpty()) {
    AvatarItem current;
    current.url = currentUrl;
    current.isMain = true;
    return {current};
  }
  return {};
}

// A current URL that is not in the list falls through to the main entry: with the main one third,
// the result is 2. An empty list gives 0 as well, so the caller has to check the size before
// indexing.
int OwnProfileRules::initialIndex(const std::vector<AvatarItem>& items, const std::optional<QString>& currentUrl) {
  if (currentUrl && !currentUrl->isEmpty()) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].url == currentUrl) return static_cast<int>(i);
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].isMain) return static_cast<int>(i);
  return 0;
}

QString OwnProfileRules::normalizeFilePath(const QString& path) {
  QString out = path.trimmed();
  if (out.startsWith(QLatin1String("file://"))) out = out.mid(7);
  if (out.contains(QLatin1Char('%'))) {
    const QByteArray raw = out.toUtf8();
    const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
    const QString text = QString::fromUtf8(decoded);
    // Bytes that are no UTF-8 after decoding mean the escapes were not ours: keep the text.
    if (!text.contains(QChar::ReplacementCharacter)) out = text;
  }
  return out;
}

// Judges by the ending alone, in any letter case; the file is not opened.
bool OwnProfileRules::isImagePath(const QString& path) {
  const QString lower = path.toLower();
  for (const char* ext : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".heic", ".heif", ".bmp"})
    if (lower.endsWith(QLatin1String(ext))) return true;
  return false;
}

}  // namespace tamrix
