#pragma once
// A page body made of a head and a tail around one big piece kept from view to view (a table of
// thousands of rows held by its feature), so that a view hands the piece on instead of copying
// it into the page, the shell and the answer, and its compressed form can be kept with it.
#include <cstddef>
#include <memory>
#include <string>

namespace kestrin::app {

struct PageParts {
  std::string head;
  std::shared_ptr<const std::string> kept;  // nothing: the page is the head alone
  std::string tail;

  std::size_t size() const { return head.size() + (kept ? kept->size() : 0) + tail.size(); }
  // The page as one text.
  std::string text() const {
    std::string out;
    out.reserve(size());
    out += head;
    if (kept) out += *kept;
    out += tail;
    return out;
  }
};

}  // namespace kestrin::app
