#pragma once
// Big pages leave gzip-compressed for a client that takes it, compressed once per text: a page
// seen twice in a row is compressed the second time and the compressed bytes are sent for as
// long as the page comes out the same. Small answers, and a page that changes at every view,
// leave as they were built: on a loopback connection moving them costs less than compressing
// them. A page made of parts around a kept piece (the ganker table runs to megabytes) has the
// piece compressed once, for as long as its feature keeps it, and only what is around it at a
// view.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/web/page_parts.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace kestrin::app {

// Whether an Accept-Encoding value takes gzip ("gzip" or "x-gzip", or "*", with a q above 0).
bool accepts_gzip(std::string_view accept_encoding);

// Notes on the request whether its sender takes gzip, before its Accept-Encoding is dropped
// (so that the framework compresses nothing itself).
void note_gzip_acceptance(httplib::Request& req);

// Gives a big text answer of 200 to a request noted as taking gzip its kept compressed form (or
// compresses it when it is the same as the last one of that address), setting Content-Encoding,
// Content-Length and Vary. Leaves every other answer alone.
void compress_big_answer(const httplib::Request& req, httplib::Response& res);

// Answers smaller than this leave as they are. A fleet's pages are bigger (the pilot strip is
// 110 KB at 300 pilots) and mostly come out the same at the next view: comparing one with the
// last and sending its kept compressed form costs less than moving it as it is.
inline constexpr std::size_t MIN_COMPRESSED_ANSWER = 64 * 1024;
// The kept pages and their compressed forms take at most this many bytes in all: the least
// recently asked for go first, and a page too big for it alone leaves as it was built.
inline constexpr std::size_t MAX_KEPT_ANSWER_BYTES = 32 * 1024 * 1024;

// A page of parts this big or bigger leaves compressed: its kept piece is compressed once, and
// what is around it only when it changed, so it costs less than moving the page as it is.
inline constexpr std::size_t MIN_COMPRESSED_PARTS = 64 * 1024;

// Sets the body of a 200 text answer made of page parts. A request noted as taking gzip gets the
// page compressed when it is whole and of MIN_COMPRESSED_PARTS or more, its kept piece compressed once and that form
// kept with it (a few pieces, within MAX_KEPT_ANSWER_BYTES with their texts; one caller compresses a piece while the
// others wait for it), the head and the tail compressed around it at each view, into one gzip stream of the whole page.
// Any other request, a piece too big to keep and a small page get the page as one text.
void give_page_parts(const httplib::Request& req, httplib::Response& res, PageParts page);

// For tests: how many answers (and kept pieces) were compressed anew, and how many were given a
// kept form.
struct CompressedAnswers {
  std::uint64_t compressed = 0;
  std::uint64_t reused = 0;
};
CompressedAnswers compressed_answers();

}  // namespace kestrin::app
