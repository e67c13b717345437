#include "services/contacts/contact_book_reader.h"

#include "core/json.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tamrix {

namespace {

// One member value of a flat book object. Its text keeps its room from one contact to the next.
struct Scalar {
  enum class Kind { missing, null, boolean, integer, text };
  Kind kind = Kind::missing;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;
};

// The members of one stored contact that `Contact::fromJson` reads; the others are passed over.
struct Members {
  Scalar id, linkedUserId, userId, linkedUserIdCamel, userIdCamel, displayName, localPublicKey, serverPublicKey,
      encryptionType, addedAt, keyExchangedAt, isVerified, avatarUrl, isOnline, lastSeen;

  static constexpr std::pair<std::string_view, Scalar Members::*> keys[] = {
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

  Scalar* slot(std::string_view key) {
    for (const auto& [name, member] : keys) {
      if (name == key) return &(this->*member);
    }
    return nullptr;
  }

  void clear() {
    for (const auto& [name, member] : keys) (this->*member).kind = Scalar::Kind::missing;
  }
};

QDateTime storedTime(const std::string& text);

bool isPresent(const Scalar& value) { return value.kind != Scalar::Kind::missing && value.kind != Scalar::Kind::null; }

// The contact `Contact::fromJson` reads from the same members; none where it would refuse them (the
// general reading then says why).
std::optional<Contact> contactOf(const Members& m, const QDateTime& now) {
  if (!isPresent(m.id) || m.id.kind != Scalar::Kind::text) return std::nullopt;
  bool ok = true;
  const auto text = [&ok](const Scalar& value) -> std::optional<QString> {
    if (!isPresent(value)) return std::nullopt;
    if (value.kind != Scalar::Kind::text) ok = false;
    return toQString(value.text);
  };
  const auto time = [&ok](const Scalar& value) -> std::optional<QDateTime> {
    if (!isPresent(value)) return std::nullopt;
    if (value.kind != Scalar::Kind::text) {
      ok = false;
      return std::nullopt;
    }
    QDateTime parsed = storedTime(value.text);
    if (!parsed.isValid()) parsed = QDateTime::fromString(toQString(value.text), Qt::ISODateWithMs);
    if (!parsed.isValid()) ok = false;
    return parsed;
  };
  const auto flag = [&ok](const Scalar& value) {
    if (!isPresent(value)) return false;
    if (value.kind != Scalar::Kind::boolean) ok = false;
    return value.boolean;
  };
  Contact c;
  c.id = *text(m.id);
  for (const Scalar* user : {&m.linkedUserId, &m.userId, &m.linkedUserIdCamel, &m.userIdCamel}) {
    if (!isPresent(*user)) continue;
    if (user->kind == Scalar::Kind::integer) {
      c.userId = user->integer;
    } else if (user->kind == Scalar::Kind::text) {
      bool parsed = false;
      const qlonglong id = toQString(user->text).toLongLong(&parsed);
      if (parsed) c.userId = id;
    }
    break;
  }
  c.displayName = text(m.displayName);
  c.localPublicKey = text(m.localPublicKey);
  c.serverPublicKey = text(m.serverPublicKey);
  c.encryptionType =
      isPresent(m.encryptionType) && m.encryptionType.kind == Scalar::Kind::text && m.encryptionType.text == "localE2E"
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
int digitsAt(const std::string& text, int at, int count) {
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
QDateTime storedTime(const std::string& text) {
  const size_t size = text.size();
  const bool utc = size == 24 && text[23] == 'Z';
  if ((size != 23 && !utc) || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.')
    return QDateTime();
  const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
  const QTime clock(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3));
  if (!date.isValid() || !clock.isValid()) return QDateTime();
  return QDateTime(date, clock, utc ? Qt::UTC : Qt::LocalTime);
}

// The book read as the parser meets its values, without a tree: a list of flat objects whose
// members are texts, integers, booleans and nulls, each object taken as a contact when it closes.
// Anything else (a nested value, a fraction, an integer past the signed range, a contact that
// `Contact::fromJson` would refuse) stops the parser, and the general reading then reads the text.
class FlatBookReader final : public nlohmann::json_sax<Json> {
public:
  explicit FlatBookReader(const QDateTime& now) : _now(now) {}

  std::vector<Contact> take() { return std::move(_contacts); }

  bool null() override {
    if (_at != Place::contact) return false;
    if (_slot) _slot->kind = Scalar::Kind::null;
    return true;
  }
  bool boolean(bool value) override {
    if (_at != Place::contact) return false;
    if (_slot) {
      _slot->kind = Scalar::Kind::boolean;
      _slot->boolean = value;
    }
    return true;
  }
  bool number_integer(number_integer_t value) override { return _putInteger(value); }
  bool number_unsigned(number_unsigned_t value) override {
    // The tree would wrap such a user id into a negative one; its reading says what it makes of it.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) return false;
    return _putInteger(static_cast<int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (_at != Place::contact) return false;
    if (_slot) {
      _slot->kind = Scalar::Kind::text;
      // Copied, not moved: the parser's buffer and the member's text both keep their room.
      _slot->text.assign(value);
    }
    return true;
  }
  bool binary(binary_t&) override { return false; }

  bool start_array(std::size_t) override {
    if (_at != Place::outside) return false;
    _at = Place::list;
    return true;
  }
  // Only the book's own list can close: no other one is let open.
  bool end_array() override { return true; }

  bool start_object(std::size_t) override {
    if (_at != Place::list) return false;
    _members.clear();
    _at = Place::contact;
    return true;
  }
  bool key(string_t& name) override {
    // A repeated member: the later one counts, as in the tree.
    _slot = _members.slot(name);
    return true;
  }
  bool end_object() override {
    std::optional<Contact> contact = contactOf(_members, _now);
    if (!contact) return false;
    _contacts.push_back(std::move(*contact));
    _at = Place::list;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  enum class Place { outside, list, contact };

  bool _putInteger(int64_t value) {
    if (_at != Place::contact) return false;
    if (_slot) {
      _slot->kind = Scalar::Kind::integer;
      _slot->integer = value;
    }
    return true;
  }

  const QDateTime& _now;
  Place _at = Place::outside;
  Members _members;
  // The member the next value is for; none for one `Contact::fromJson` does not read.
  Scalar* _slot = nullptr;
  std::vector<Contact> _contacts;
};

}  // namespace

std::optional<ContactBookReader::Book> ContactBookReader::readQuick(const std::string& text, const QDateTime& now) {
  FlatBookReader reader(now);
  if (!Json::sax_parse(text, &reader)) return std::nullopt;
  return finish(reader.take(), std::nullopt);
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
