#pragma once
// The killmails behind zKillboard's lists. A list names each kill by its id and hash, with its
// zkb block, but carries no killmail: ESI serves that at "/killmails/{id}/{hash}/". Killmails
// never change, so each is read once and kept for good in the static cache; the reads run side
// by side on a small fixed pool of threads.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cache.hpp"
#include "core/esi/esi.hpp"

namespace kestrin::core {

// Killmail reads in flight at once, as the other ESI fan-outs keep.
inline constexpr std::size_t KILLMAIL_READ_WORKERS = 6;

// What the kills of one list came to.
struct KillmailReads {
  // The readable kills in list order: the ESI killmail with the list's "zkb" member added. A
  // listed record that carries its killmail already is kept as it is.
  std::vector<nlohmann::json> records;
  std::size_t listed = 0;
  // Left out for good: ESI has no such killmail, or the list named it wrongly.
  std::size_t skipped = 0;
  // Left out for now: no answer, a server error, a garbled answer or a wait too long; worth
  // another try.
  std::size_t failed = 0;
  // The display text of the first kill left out.
  std::string first_error;

  std::size_t left_out() const { return skipped + failed; }
};

// The ESI path of a listed kill, "/killmails/{id}/{hash}/"; nothing without a positive integer
// "killmail_id" and a "zkb" "hash" of hexadecimal digits.
std::optional<std::string> listed_killmail_path(const nlohmann::json& listed);
// Whether a listed record already holds its killmail (its own "killmail_time" or an "esi" object).
bool carries_killmail(const nlohmann::json& listed);

// Reads the killmails of lists handed in one after another; each list's reads start at once
// and can be waited for later, so the caller can go on listing meanwhile. The threads are
// joined when the reader goes away (after the reads handed in).
class KillmailReader {
 public:
  class Batch;
  using BatchPtr = std::shared_ptr<Batch>;

  KillmailReader(StaticCache cache, EsiClient client, std::size_t workers = KILLMAIL_READ_WORKERS);
  ~KillmailReader();
  KillmailReader(const KillmailReader&) = delete;
  KillmailReader& operator=(const KillmailReader&) = delete;

  // Starts on the kills of one list: the stored killmails are looked up now, the others read.
  BatchPtr submit(std::vector<nlohmann::json> listed);
  bool done(const BatchPtr& batch) const;
  // Waits until every kill of the batch is read or left out.
  KillmailReads wait(const BatchPtr& batch) const;

 private:
  struct Job {
    BatchPtr batch;
    std::size_t index;
  };
  void work();
  void finish(const BatchPtr& batch);

  StaticCache cache_;
  EsiClient client_;
  std::size_t workers_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// The kills of a list while ESI can't be asked (no client: `why` says why): those that carry
// their killmail, the others left out for now.
KillmailReads killmails_unread(const std::vector<nlohmann::json>& listed, const std::string& why);

// The killmails of one list, read and waited for.
KillmailReads read_listed_killmails(const StaticCache& cache, const EsiClient& client,
                                    std::vector<nlohmann::json> listed);

}  // namespace kestrin::core
