#pragma once

#include "core/json.h"
#include "services/storage/local_cache_message_list.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamrix {

class LocalCacheSlot;
namespace platform {
class Box;
class BoxRowWriter;
struct BoxRow;
}  // namespace platform

// How a chat's cached messages are stored: each message a row of its own in a row list of the
// messages box, its map as JSON text beside its sort key, so that a reader parses only the rows it
// keeps. It decodes rows (counting every parse), reads a whole list and writes a batch of rows on
// the writer's own connection (on the worker), turns lists that older versions stored whole, as
// one JSON text per chat, into rows, and runs the one-time clean-ups over the stored lists.
class LocalCacheMessageRows {
public:
  // A list as the worker read it: parsed, in order, with its index built.
  struct Loaded {
    LocalCacheMessageList rows;
    int64_t parsed = 0;
    std::optional<QString> error;
  };
  // What a write hands to the worker: the rows to write with their sort keys, and the rows to
  // delete. A few rows are copied; a large write shares the list (copied on the next change).
  struct RowBatch {
    std::shared_ptr<const LocalCacheMessageList::MessageList> shared;
    std::vector<Json> copies;
    std::vector<size_t> indices;
    std::vector<LocalCacheMessageList::Order> orders;
    std::vector<int64_t> removes;
  };
  struct BatchResult {
    bool written = false;
    QString error;
  };

  explicit LocalCacheMessageRows(LocalCacheSlot& slot);

  // A stored row's map; throws when its text is not a JSON map.
  Json parseRow(const std::string& text);
  // The rows as read, in their stored order, become `list`'s rows.
  void fillFromStored(LocalCacheMessageList& list, std::vector<platform::BoxRow>& stored);
  // Rows parsed elsewhere (on the worker) count too.
  void countParsed(int64_t rows) { _parses += rows; }
  // How many cached message rows were decoded from their stored text.
  int64_t parseCount() const { return _parses; }
  // The stored row of `map` under row key `row`.
  static platform::BoxRow rowOf(const Json& map, int64_t row);

  // Turns the lists of box `boxName` stored whole into row lists; a list that is not a JSON list
  // of maps is left as it is. A box whose walk left none whole is marked in the meta box and not
  // walked again.
  void moveListValuesToRows(const QString& boxName);
  // Row list `list` of the box from its one-value form under `key`; throws when the value is not
  // a JSON list of maps.
  void moveListValueToRows(platform::Box& box, const QString& key, const QString& list);
  // The one-time clean-ups of the stored messages, each once per installation.
  void runCleanUpsIfNeeded();

  // On the worker: the whole list read on the worker's connection, parsed and indexed. `fallback`
  // is read when `list` has no rows (an account-less list kept under its plain key).
  static std::shared_ptr<Loaded> readList(platform::BoxRowWriter& worker, const QString& box, const QString& list,
                                          const QString& fallback);
  // Off the event loop: each row of the batch as JSON text, all written in one transaction on the
  // worker's own connection.
  static BatchResult writeBatch(RowBatch& batch, platform::BoxRowWriter& writer, const QString& boxName,
                                const QString& list);

private:
  bool _stripIsMineFromMessagesBox(const QString& name);
  bool _stripIsMineFromRowLists(const QString& boxName);

  LocalCacheSlot& _slot;
  int64_t _parses = 0;
};

}  // namespace tamrix
