#include "platform/secure_store/file_secure_store.h"

#include "core/background_pool.h"
#include "core/json.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamrix::platform {
namespace {

constexpr const char* kSuffix = ".secret";

SecureStoreError errnoError(const QString& what, int error) {
  return SecureStoreError{error, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))};
}

// Writes all of `bytes` to `fd`; the errno of the failure, or 0.
int writeAll(int fd, const QByteArray& bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += n;
  }
  return 0;
}

void syncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

struct Item {
  QString service;
  QString account;
  QString value;
};

// An item file as this store writes it: one object of the texts "service", "account" and "value".
// Read without a JSON tree: the contact book's value is hundreds of kilobytes, and a general parse
// of it took most of the start's read of it. Anything else (another member, a value of another
// kind) gives none, and the file is parsed in full.
std::optional<Item> readWrittenLayout(const QByteArray& bytes) {
  const std::optional<std::map<std::string, std::string>> texts =
      readJsonStringMap(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (!texts || texts->size() != 3) return std::nullopt;
  const auto service = texts->find("service");
  const auto account = texts->find("account");
  const auto value = texts->find("value");
  if (service == texts->end() || account == texts->end() || value == texts->end()) return std::nullopt;
  return Item{toQString(service->second), toQString(account->second), toQString(value->second)};
}

std::optional<Item> readItem(const QString& path, std::optional<SecureStoreError>* error) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    if (error)
      *error =
          SecureStoreError{EACCES, QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()};
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  if (std::optional<Item> written = readWrittenLayout(bytes)) return written;
  const std::optional<Json> json = parseJson(bytes);
  if (!json || !json->is_object() || !(*json)["service"].is_string() || !(*json)["account"].is_string() ||
      !(*json)["value"].is_string()) {
    if (error) *error = SecureStoreError{EILSEQ, QStringLiteral("unreadable item file ") + path};
    return std::nullopt;
  }
  return Item{toQString((*json)["service"].get<std::string>()), toQString((*json)["account"].get<std::string>()),
              toQString((*json)["value"].get<std::string>())};
}

// The service and account an item file names, read without the value: a listing reads every file,
// and one value may be hundreds of kilobytes (the contact book). Parsing stops once both are known.
class ItemNames : public nlohmann::json_sax<Json> {
public:
  std::optional<std::string> service;
  std::optional<std::string> account;

  bool null() override { return _next(); }
  bool boolean(bool) override { return _next(); }
  bool number_integer(number_integer_t) override { return _next(); }
  bool number_unsigned(number_unsigned_t) override { return _next(); }
  bool number_float(number_float_t, const string_t&) override { return _next(); }
  bool string(string_t& value) override {
    if (_depth == 1 && _key == "service") service = value;
    if (_depth == 1 && _key == "account") account = value;
    return _next();
  }
  bool binary(binary_t&) override { return _next(); }
  bool start_object(std::size_t) override { return ++_depth <= 64; }
  bool key(string_t& value) override {
    if (_depth == 1) _key = value;
    return true;
  }
  bool end_object() override {
    --_depth;
    return _next();
  }
  bool start_array(std::size_t) override { return ++_depth <= 64; }
  bool end_array() override {
    --_depth;
    return _next();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  // Goes on until both names are read.
  bool _next() {
    if (_depth == 1) _key.clear();
    return !(service && account);
  }

  int _depth = 0;
  std::string _key;
};

// The names `bytes` gives before its parse stops, whether at the names or at its end.
ItemNames namesIn(const QByteArray& bytes) {
  ItemNames names;
  Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &names, nlohmann::detail::input_format_t::json,
                  false);
  return names;
}

// How much of a long item file a listing reads first: this store writes the names before the value.
constexpr qint64 kNamesHeadBytes = 4096;

// The (service, account) of the item file at `path`; none when it cannot be read or names neither.
std::optional<std::pair<QString, QString>> readItemNames(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  ItemNames names;
  const qint64 size = file.size();
  const QByteArray tail = size > kNamesHeadBytes && file.seek(size - 16) ? file.read(16).trimmed() : QByteArray();
  if (!tail.isEmpty()) {
    // A long file (the contact book) is read at its end and its head only, when the names are there.
    // A cut-off file is damaged whatever its start says.
    if (!tail.endsWith('}')) return std::nullopt;
    if (!file.seek(0)) return std::nullopt;
    names = namesIn(file.read(kNamesHeadBytes));
  }
  if (!names.service || !names.account) {
    if (!file.seek(0)) return std::nullopt;
    const QByteArray bytes = file.readAll().trimmed();
    if (!bytes.endsWith('}')) return std::nullopt;
    names = namesIn(bytes);
  }
  if (!names.service || !names.account) return std::nullopt;
  return std::pair{toQString(*names.service), toQString(*names.account)};
}

}  // namespace

FileSecureStore::FileSecureStore(QString folder) : _folder(std::move(folder)) {}

QString FileSecureStore::pathFor(const QString& service, const QString& account) const {
  const QByteArray digest =
      QCryptographicHash::hash(service.toUtf8() + '\0' + account.toUtf8(), QCryptographicHash::Sha256).toHex();
  return _folder + QLatin1Char('/') + QString::fromLatin1(digest) + QLatin1String(kSuffix);
}

std::optional<SecureStoreError> FileSecureStore::_ensureFolder() const {
  const QByteArray path = QFile::encodeName(_folder);
  if (!QDir().mkpath(_folder)) return errnoError(QStringLiteral("cannot create ") + _folder, errno ? errno : EIO);
  if (::chmod(path.constData(), 0700) != 0) return errnoError(QStringLiteral("cannot protect ") + _folder, errno);
  return std::nullopt;
}

namespace {

SecureReadResult readResult(const QString& path, const QString& service, const QString& account) {
  std::optional<SecureStoreError> error;
  const std::optional<Item> item = readItem(path, &error);
  if (error) return SecureReadResult{std::nullopt, error};
  if (!item || item->service != service || item->account != account) return SecureReadResult{};
  return SecureReadResult{item->value, std::nullopt};
}

}  // namespace

QCoro::Task<SecureReadResult> FileSecureStore::read(QString service, QString account) {
  const QString path = pathFor(service, account);
  if (QFileInfo(path).size() < kPoolReadBytes) co_return readResult(path, service, account);
  // A long item (the contact book, hundreds of kilobytes) is read and decoded on a worker: at
  // start it is read before the window shows. The future is made before the await.
  QFuture<SecureReadResult> reading = QtConcurrent::run(
      &backgroundPool(), [path, service, account] { return readResult(path, service, account); });
  SecureReadResult result = co_await reading;
  co_return result;
}

QCoro::Task<SecureWriteResult> FileSecureStore::write(QString service, QString account, QString value) {
  if (auto error = _ensureFolder()) co_return SecureWriteResult{error};
  const QString target = pathFor(service, account);
  Json item = Json::object();
  item["service"] = toStd(service);
  item["account"] = toStd(account);
  item["value"] = toStd(value);
  const QByteArray bytes = dumpJson(item);

  QByteArray temp = QFile::encodeName(target + QStringLiteral(".XXXXXX"));
  // mkstemp creates the file 0600 whatever the umask says; fchmod keeps it so if that changes.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) co_return SecureWriteResult{errnoError(QStringLiteral("cannot create a file in ") + _folder, errno)};
  int failure = ::fchmod(fd, 0600) == 0 ? writeAll(fd, bytes) : errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.constData());
    co_return SecureWriteResult{errnoError(QStringLiteral("cannot write ") + target, failure)};
  }
  syncFolder(_folder);
  co_return SecureWriteResult{};
}

QCoro::Task<SecureWriteResult> FileSecureStore::remove(QString service, QString account) {
  const QString target = pathFor(service, account);
  if (::unlink(QFile::encodeName(target).constData()) != 0 && errno != ENOENT) {
    co_return SecureWriteResult{errnoError(QStringLiteral("cannot delete ") + target, errno)};
  }
  syncFolder(_folder);
  co_return SecureWriteResult{};
}

QCoro::Task<SecureListResult> FileSecureStore::accounts(QString service) {
  SecureListResult result;
  const QDir folder(_folder);
  if (!folder.exists()) co_return result;
  for (const QString& name :
       folder.entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Name)) {
    // An unreadable file is skipped: one damaged item must not hide the others.
    const auto names = readItemNames(folder.filePath(name));
    if (names && names->first == service) result.accounts.push_back(names->second);
  }
  co_return result;
}

}  // namespace tamrix::platform
