#include "features/chat_list/controllers/chat_map_compaction.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tamrix {

bool ChatMapCompaction::isDropped(const Json::object_t& fields, const std::string& key) {
  if (key == "encryption_policy") return true;
  if (key != "preferences") return false;
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) { return field.first == "manual_unread"; });
}

size_t ChatMapCompaction::previewRoom(const Json::object_t& fields) {
  size_t missing = 0;
  for (const char* key : kPreviewKeys) {
    if (std::none_of(fields.begin(), fields.end(), [key](const auto& field) { return field.first == key; })) ++missing;
  }
  return missing;
}

ChatMapCompaction::Shape ChatMapCompaction::_shapeOf(const Json& chat) {
  Shape shape;
  if (chat.is_object()) {
    const Json::object_t& fields = chat.get_ref<const Json::object_t&>();
    for (const auto& field : fields) {
      if (isDropped(fields, field.first)) shape.compact = false;
    }
  }
  // Without recursion: no nesting depth a server sends exhausts the stack here.
  std::vector<std::pair<const Json*, int>> pending{{&chat, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    shape.depth = std::max(shape.depth, depth);
    if (node->is_object()) {
      const Json::object_t& fields = node->get_ref<const Json::object_t&>();
      const size_t room = node == &chat ? previewRoom(fields) : 0;
      if (fields.capacity() != fields.size() + room) {
        shape.compact = false;
        if (node != &chat) shape.nestedCompact = false;
      }
      for (const auto& field : fields) {
        if (field.second.is_structured()) pending.emplace_back(&field.second, depth + 1);
      }
    } else if (node->is_array()) {
      const Json::array_t& items = node->get_ref<const Json::array_t&>();
      if (items.capacity() != items.size()) {
        shape.compact = false;
        if (node != &chat) shape.nestedCompact = false;
      }
      for (const Json& item : items) {
        if (item.is_structured()) pending.emplace_back(&item, depth + 1);
      }
    }
  }
  return shape;
}

bool ChatMapCompaction::isCompact(const Json& chat) { return _shapeOf(chat).compact; }

Json ChatMapCompaction::held(Json&& chat) {
  const Shape shape = _shapeOf(chat);
  if (shape.compact || !chat.is_object()) return std::move(chat);
  Json::object_t& fields = chat.get_ref<Json::object_t&>();
  if (shape.depth > kMaxCopiedDepth) {
    // Neither dropped key is one that `isDropped` looks for, so erasing keeps its answers.
    for (auto it = fields.begin(); it != fields.end();)
      it = isDropped(fields, it->first) ? fields.erase(it) : std::next(it);
    return std::move(chat);
  }
  // A copied map or list is allocated at its size; only the map itself is built here, to leave
  // the dropped keys out.
  size_t kept = 0;
  for (const auto& field : fields) {
    if (!isDropped(fields, field.first)) ++kept;
  }
  Json out(Json::value_t::object);
  Json::object_t& copy = out.get_ref<Json::object_t&>();
  copy.reserve(kept + previewRoom(fields));
  // Moving a value out leaves its key, all that `isDropped` reads.
  for (auto& field : fields) {
    if (isDropped(fields, field.first)) continue;
    if (shape.nestedCompact)
      copy.emplace_back(field.first, std::move(field.second));
    else
      copy.emplace_back(field.first, field.second);
  }
  return out;
}

void ChatMapCompaction::holdAll(std::vector<Json>& chats) {
  std::vector<Json> held;
  held.reserve(chats.size());
  for (Json& chat : chats) held.push_back(ChatMapCompaction::held(std::move(chat)));
  chats = std::move(held);
}

}  // namespace tamrix
