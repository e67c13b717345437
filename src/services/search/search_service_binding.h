#pragma once

#include "services/search/search_service.h"

#include <QPointer>

namespace tamrix {

// The window's search service as code built before it reads it. The window's services are made
// before its registry, which makes the search service; the binding is handed to them at once, bound
// when the service exists and read at every use. While it holds none (not made yet, or gone with
// the registry) its readers skip indexing and search only the server.
class SearchServiceBinding {
public:
  SearchServiceBinding() = default;
  explicit SearchServiceBinding(SearchService* service) : _service(service) {}
  SearchServiceBinding(const SearchServiceBinding&) = delete;
  SearchServiceBinding& operator=(const SearchServiceBinding&) = delete;

  void bind(SearchService* service) { _service = service; }
  // None before `bind` and once the bound service is destroyed or disposed.
  SearchService* current() const {
    SearchService* service = _service.data();
    return service && !service->isDisposed() ? service : nullptr;
  }

private:
  QPointer<SearchService> _service;
};

}  // namespace tamrix
