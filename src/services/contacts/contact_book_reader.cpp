#include "services/contacts/contact_book_reader.h"

#include "core/json.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tamrix {

namespace {

// One member value of a flat book object.
struct Scalar {
  enum class Kind { null, boolean, integer, text };
  Kind kind = Kind::null;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;
};

void skipSpace(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
}

bool readWord(const char*& p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
  p += word.size();
  return true;
}

// An integer of at most eighteen digits, as JSON writes one; a fraction, an exponent or a leading
// zero is left to the general parser.
bool readInteger(const char*& p, const char* end, int64_t& out) {
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* digits = p;
  int64_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  const ptrdiff_t count = p - digits;
  if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
  if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
  out = negative ? -value : value;
  return true;
}

bool readScalar(const char*& p, const char* end, Scalar& out) {
  if (p >= end) return false;
  switch (*p) {
    case '"': {
      std::optional<std::string> text = readJsonString(p, end);
      if (!text) return false;
      out.kind = Scalar::Kind::text;
      out.text = std::move(*text);
      return true;
    }
    case 't':
      out.kind = Scalar::Kind::boolean;
      out.boolean = true;
      return readWord(p, end, "true");
    case 'f':
      out.kind = Scalar::Kind::boolean;
      out.boolean = false;
      return readWord(p, end, "false");
    case 'n':
      out.kind = Scalar::Kind::null;
      return readWord(p, end, "null");
    default:
      out.kind = Scalar::Kind::integer;
      return readInteger(p, end, out.integer);
  }
}

// The members of one stored contact that `Contact::fromJson` reads; the others are passed over.
struct Members {
  std::optional<Scalar> id, linkedUserId, userId, linkedUserIdCamel, userIdCamel, displayName, localPublicKey,
      serverPublicKey, encryptionType, addedAt, keyExchangedAt, isVerified, avatarUrl, isOnline, lastSeen;

  std::optional<Scalar>* slot(std::string_view key) {
    static const std::pair<std::string_view, std::optional<Scalar> Members::*> keys[] = {
        {"id", &Members::id},
        {"linked_user_id", &Members::linkedUserId},
        {"user_id", &Members::userId},
        {"linkedUserId", &Members::linkedUserIdCamel},
        {"userId", &Members::userIdCamel},
        {"display_name", &Members::displayName},
        {"local_public_key", &Members::localPublicKey},
        {"server_public_key", &Members::serverPublicKey},
        {"encryption_type", &Members::encryptionType},
        {"added_at", &Members::addedAt},
        {"key_exchanged_at", &Members::keyExchangedAt},
        {"is_verified", &Members::isVerified},
        {"avatar_url", &Members::avatarUrl},
        {"is_online", &Members::isOnline},
        {"last_seen", &Members::lastSeen},
    };
    for (const auto& [name, member] : keys) {
      if (name == key) return &(this->*member);
    }
    return nullptr;
  }
};

QDateTime storedTime(const std::string& text);

bool isPresent(const std::optional<Scalar>& value) { return value && value->kind != Scalar::Kind::null; }

// The contact `Contact::fromJson` reads from the same members; none where it would refuse them (the
// general reading then says why).
std::optional<Contact> contactOf(const Members& m, const QDateTime& now) {
  if (!isPresent(m.id) || m.id->kind != Scalar::Kind::text) return std::nullopt;
  bool ok = true;
  const auto text = [&ok](const std::optional<Scalar>& value) -> std::optional<QString> {
    if (!isPresent(value)) return std::nullopt;
    if (value->kind != Scalar::Kind::text) ok = false;
    return QString::fromUtf8(value->text.data(), static_cast<qsizetype>(value->text.size()));
  };
  const auto time = [&ok](const std::optional<Scalar>& value) -> std::optional<QDateTime> {
    if (!isPresent(value)) return std::nullopt;
    if (value->kind != Scalar::Kind::text) {
      ok = false;
      return std::nullopt;
    }
    QDateTime parsed = storedTime(value->text);
    if (!parsed.isValid())
      parsed = QDateTime::fromString(QString::fromUtf8(value->text.data(), static_cast<qsizetype>(value->text.size())),
                                     Qt::ISODateWithMs);
    if (!parsed.isValid()) ok = false;
    return parsed;
  };
  const auto flag = [&ok](const std::optional<Scalar>& value) {
    if (!isPresent(value)) return false;
    if (value->kind != Scalar::Kind::boolean) ok = false;
    return value->boolean;
  };
  Contact c;
  c.id = *text(m.id);
  for (const std::optional<Scalar>* user : {&m.linkedUserId, &m.userId, &m.linkedUserIdCamel, &m.userIdCamel}) {
    if (!isPresent(*user)) continue;
    if ((*user)->kind == Scalar::Kind::integer) {
      c.userId = (*user)->integer;
    } else if ((*user)->kind == Scalar::Kind::text) {
      bool parsed = false;
      const qlonglong id = QString::fromUtf8((*user)->text.data()).toLongLong(&parsed);
      if (parsed) c.userId = id;
    }
    break;
  }
  c.displayName = text(m.displayName);
  c.localPublicKey = text(m.localPublicKey);
  c.serverPublicKey = text(m.serverPublicKey);
  c.encryptionType = isPresent(m.encryptionType) && m.encryptionType->kind == Scalar::Kind::text &&
                             m.encryptionType->text == "localE2E"
                         ? EncryptionType::localE2E
                         : EncryptionType::server;
  c.addedAt = time(m.addedAt).value_or(now);
  c.keyExchangedAt = time(m.keyExchangedAt);
  c.isVerified = flag(m.isVerified);
  c.avatarUrl = text(m.avatarUrl);
  c.isOnline = flag(m.isOnline);
  c.lastSeen = time(m.lastSeen);
  if (!ok) return std::nullopt;
  return c;
}

// The digits at `at` of a fixed-width time text, or -1.
template <typename Text>
int digitsAt(const Text& text, int at, int count) {
  int value = 0;
  for (int i = at; i < at + count; ++i) {
    const int c = static_cast<int>(text[i]);
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The time of "yyyy-MM-ddTHH:mm:ss.zzz", "Z" after it for UTC (what `contactIsoTime` writes);
// invalid for any other text.
template <typename Text>
QDateTime fixedFormTime(const Text& text, qsizetype size) {
  const bool utc = size == 24 && text[23] == 'Z';
  if ((size != 23 && !utc) || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.')
    return QDateTime();
  const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
  const QTime clock(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3));
  if (!date.isValid() || !clock.isValid()) return QDateTime();
  return QDateTime(date, clock, utc ? Qt::UTC : Qt::LocalTime);
}

QDateTime storedTime(const std::string& text) { return fixedFormTime(text, static_cast<qsizetype>(text.size())); }

}  // namespace

QDateTime ContactBookReader::parseTime(const QString& text) {
  struct Units {
    const QString& text;
    char16_t operator[](int i) const { return text[i].unicode(); }
  };
  const QDateTime fixed = fixedFormTime(Units{text}, text.size());
  return fixed.isValid() ? fixed : QDateTime::fromString(text, Qt::ISODateWithMs);
}

std::optional<ContactBookReader::Book> ContactBookReader::readQuick(const std::string& text, const QDateTime& now) {
  const char* p = text.data();
  const char* end = p + text.size();
  skipSpace(p, end);
  if (p >= end || *p++ != '[') return std::nullopt;
  std::vector<Contact> contacts;
  skipSpace(p, end);
  if (p < end && *p == ']') {
    ++p;
  } else {
    while (true) {
      skipSpace(p, end);
      if (p >= end || *p++ != '{') return std::nullopt;
      Members members;
      skipSpace(p, end);
      if (p < end && *p == '}') {
        ++p;
      } else {
        while (true) {
          skipSpace(p, end);
          if (p >= end || *p != '"') return std::nullopt;
          const std::optional<std::string> key = readJsonString(p, end);
          if (!key) return std::nullopt;
          skipSpace(p, end);
          if (p >= end || *p++ != ':') return std::nullopt;
          skipSpace(p, end);
          Scalar value;
          if (!readScalar(p, end, value)) return std::nullopt;
          // A repeated member: the later one counts, as in the tree.
          if (std::optional<Scalar>* slot = members.slot(*key)) *slot = std::move(value);
          skipSpace(p, end);
          if (p < end && *p == ',') {
            ++p;
            continue;
          }
          if (p < end && *p == '}') {
            ++p;
            break;
          }
          return std::nullopt;
        }
      }
      std::optional<Contact> contact = contactOf(members, now);
      if (!contact) return std::nullopt;
      contacts.push_back(std::move(*contact));
      skipSpace(p, end);
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p < end && *p == ']') {
        ++p;
        break;
      }
      return std::nullopt;
    }
  }
  skipSpace(p, end);
  if (p != end) return std::nullopt;
  return finish(std::move(contacts), std::nullopt);
}

ContactBookReader::Book ContactBookReader::readWithTree(const std::string& text, const QDateTime& now) {
  std::vector<Contact> read;
  std::optional<std::string> error;
  try {
    const std::optional<Json> decoded = parseJson(text);
    if (!decoded || !decoded->is_array()) throw ContactFormatError("the stored contact book is not a JSON array");
    read.reserve(decoded->size());
    for (const Json& element : *decoded) read.push_back(Contact::fromJson(element, now));
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  return finish(std::move(read), std::move(error));
}

ContactBookReader::Book ContactBookReader::read(const std::string& text, const QDateTime& now) {
  if (std::optional<Book> quick = readQuick(text, now)) return std::move(*quick);
  return readWithTree(text, now);
}

ContactBookReader::Book ContactBookReader::finish(std::vector<Contact> read, std::optional<std::string> error) {
  Book book;
  book.error = std::move(error);
  book.contacts.reserve(read.size());
  std::unordered_map<QString, size_t> at;
  at.reserve(read.size());
  for (Contact& contact : read) {
    const auto [found, added] = at.try_emplace(contact.id, book.contacts.size());
    if (added)
      book.contacts.push_back(std::move(contact));
    else
      book.contacts[found->second] = std::move(contact);
  }
  std::vector<QString> names;
  names.reserve(book.contacts.size());
  for (const Contact& contact : book.contacts) names.push_back(contact.displayName.value_or(contact.id));
  book.byName.resize(book.contacts.size());
  std::iota(book.byName.begin(), book.byName.end(), size_t{0});
  std::stable_sort(book.byName.begin(), book.byName.end(),
                   [&names](size_t a, size_t b) { return names[a] < names[b]; });
  return book;
}

}  // namespace tamrix
