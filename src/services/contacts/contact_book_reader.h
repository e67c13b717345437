#pragma once

#include "models/contact.h"

#include <QDateTime>

#include <optional>
#include <string>
#include <vector>

namespace tamrix {

// The stored contact book (a JSON array of `Contact::toJson` objects) read back into contacts, as a
// worker reads it at a start: the book as the contact book holds it (a later contact under an id
// already read replaces it in its place), and its order by name for the lists that read it so.
//
// The objects this program writes (flat, of texts, integers, booleans and nulls) are read as the
// JSON parser meets their values, without a JSON tree and with their times read from the one form
// the book writes them in: a book of thousands took tens of milliseconds through the general parser.
// Any other text is read the general way, member by member with `Contact::fromJson`, and reads
// the same.
class ContactBookReader {
public:
  struct Book {
    // In the book's order, each id once.
    std::vector<Contact> contacts;
    // Positions in `contacts`, by name as `ContactsService::sortByName` orders them.
    std::vector<size_t> byName;
    // The failure of an unreadable text; the contacts read before it are kept.
    std::optional<std::string> error;
  };

  ContactBookReader() = delete;

  // `now` stands for a missing `added_at`.
  static Book read(const std::string& text, const QDateTime& now);
  // The two readings `read` is made of: the quick one, none for a text it does not take, and the
  // general one.
  static std::optional<Book> readQuick(const std::string& text, const QDateTime& now);
  static Book readWithTree(const std::string& text, const QDateTime& now);

private:
  static Book finish(std::vector<Contact> read, std::optional<std::string> error);
};

}  // namespace tamrix
