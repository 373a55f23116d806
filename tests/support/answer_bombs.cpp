/*
 * Builds test answers that are far larger once decoded or parsed than they are on the wire. Two
 * gzip makers feed one streaming compressor through a callback that hands over a piece at a time,
 * so zeros of any size need just one MiB of source. The results can be wrapped as replies of the
 * fake server, among them the failed ESI answers.
 */
#include "support/answer_bombs.hpp"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/esi/esi.hpp"

namespace kestrin::test {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Compresses what `next` hands over (false once it has handed over the last piece).
std::string gzip_pieces(const std::function<bool(std::string_view&)>& next) {
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of its
  // own format.
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  char buf[64 * 1024];
  for (bool more = true; more;) {
    std::string_view piece;
    more = next(piece);
    // zlib's input pointer isn't const by default, but deflate doesn't write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    const int flush = more ? Z_NO_FLUSH : Z_FINISH;
    // A full output buffer may mean that more is waiting, so deflate runs again until it leaves
    // room. Moving on earlier would overwrite input not yet taken or cut off the end of the
    // stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzip_zeros(std::size_t size) {
  const std::string zeros(MiB, '\0');
  std::size_t left = size;
  // For 1.5 MiB the pieces are 1 MiB (true, more to come) and 0.5 MiB (false, the last). A size of
  // 0 gives one empty piece and still a complete gzip stream.
  return gzip_pieces([&](std::string_view& piece) {
    piece = std::string_view(zeros).substr(0, std::min(left, zeros.size()));
    left -= piece.size();
    return left > 0;
  });
}

std::string gzip_text(std::string_view text) {
  std::size_t at = 0;
  return gzip_pieces([&](std::string_view& piece) {
    piece = text.substr(at, MiB);
    at += piece.size();
    return at < text.size();
  });
}

FakeReply gzip_reply(std::string compressed) {
  FakeReply r;
  r.body = std::move(compressed);
  r.content_type = "application/octet-stream";  // the fake must not compress it again
  r.header("Content-Encoding", "gzip");
  return r;
}

std::string empty_objects(std::size_t bytes) {
  // n objects take 3n + 1 bytes: two brackets, 2n braces and n - 1 commas. For 10 bytes, (10 - 1)
  // / 3 = 3 objects, and "[{},{},{}]" is exactly 10 long.
  const std::size_t count = std::max<std::size_t>(1, (bytes - 1) / 3);
  std::string text;
  text.reserve(count * 3 + 1);
  text += '[';
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
  text += ']';
  return text;
}

std::vector<FailedAnswer> failed_esi_answers() {
  // One byte above the cap is the smallest body that has to be refused.
  return {{"an error status", FakeReply::json(R"({"error":"Internal Server Error"})", 500)},
          {"an answer too big to read", gzip_reply(gzip_zeros(core::ESI_MAX_BODY_BYTES + 1))}};
}

}  // namespace kestrin::test
