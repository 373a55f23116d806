/*
 * Turns listed kills into full killmail records. Submit settles what it can from the list itself
 * and the static cache, then queues the rest as jobs, each a batch and an index into it. Worker
 * threads take jobs from the shared queue, ask ESI and write each outcome into its slot; the one
 * that ends a batch's last read stores the new killmails and then marks the batch complete, which
 * releases wait. One mutex guards the queue and the batches' results, and one condition variable
 * wakes both idle workers and waiting callers.
 */
#include "core/killmails.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/answer_json.hpp"
#include "core/esi/esi_shapes.hpp"
#include "core/log.hpp"
#include "domain/json_read.hpp"

namespace kestrin::core {

namespace {

// Bounds the text that goes into the request path and the cache key.
constexpr std::size_t MAX_HASH_CHARS = 128;

enum class Outcome { pending, read, skipped, failed };

bool hex_text(const std::string& text) {
  if (text.empty() || text.size() > MAX_HASH_CHARS) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// A killmail as ESI describes one: an object with its id and time.
bool is_killmail(const nlohmann::json& body, std::int64_t id) {
  if (!body.is_object()) return false;
  auto time = body.find("killmail_time");
  // An absent id compares unequal to `id`, so a body without one is turned down like a killmail of
  // another id.
  return time != body.end() && time->is_string() && domain::json_member_i64(body, "killmail_id") == id;
}

// The killmail with the list's zkb block beside it, as the kill readers take a record.
nlohmann::json merged_record(nlohmann::json killmail, const nlohmann::json& listed) {
  if (auto zkb = listed.find("zkb"); zkb != listed.end()) killmail["zkb"] = *zkb;
  return killmail;
}

// Errors that another try may not repeat: no answer, rate limits, server trouble.
bool passing_trouble(const EsiError& error) {
  // Decides between failed and skipped: a 503 or a 429 is worth another try, while a 404 leaves
  // the kill out for good.
  return error.status == 0 || error.status == 420 || error.status == 429 || error.status >= 500;
}

}  // namespace

// The vectors of one batch run parallel to `listed`, except `fresh`, which grows in the order the
// reads end. Once jobs are queued, `listed` and `paths` no longer change, so workers read them
// without the lock; the other members are shared under the reader's mutex until the last read is
// in.
class KillmailReader::Batch {
 public:
  std::vector<nlohmann::json> listed;
  std::vector<Outcome> outcomes;
  std::vector<nlohmann::json> records;  // per listed kill, once read
  std::vector<std::string> errors;      // per listed kill, once left out
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, nlohmann::json>> fresh;  // read from ESI, to be stored
  std::size_t pending = 0;
  // Turns true later than `pending` reaches zero: the new killmails are offered to the static
  // cache in between.
  bool complete = false;
};

std::optional<std::string> listed_killmail_path(const nlohmann::json& listed) {
  if (!listed.is_object()) return std::nullopt;
  const auto id = domain::json_member_i64(listed, "killmail_id");
  if (!id || *id <= 0) return std::nullopt;
  auto zkb = listed.find("zkb");
  if (zkb == listed.end() || !zkb->is_object()) return std::nullopt;
  auto hash = zkb->find("hash");
  // Hexadecimal digits only, so no slash or other character from the list can alter the path. Id
  // 123 with hash "ab12" gives "/killmails/123/ab12/".
  if (hash == zkb->end() || !hash->is_string() || !hex_text(hash->get<std::string>())) return std::nullopt;
  return fmt::format("/killmails/{}/{}/", *id, hash->get<std::string>());
}

bool carries_killmail(const nlohmann::json& listed) {
  if (!listed.is_object()) return false;
  if (auto esi = listed.find("esi"); esi != listed.end() && esi->is_object()) return true;
  auto time = listed.find("killmail_time");
  return time != listed.end() && time->is_string();
}

// At least one worker: with none, a queued read would never be taken and wait would never return.
KillmailReader::KillmailReader(StaticCache cache, EsiClient client, std::size_t workers)
    : cache_(std::move(cache)), client_(std::move(client)), workers_(std::max<std::size_t>(workers, 1)) {}

KillmailReader::~KillmailReader() {
  {
    // Set under the mutex, so a worker that has just checked the condition can't miss the wake-up
    // and sleep on while the destructor joins it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  threads_.clear();  // joins, after the reads handed in
}

// Must be called by one thread at a time, as `threads_` grows here without the mutex.
KillmailReader::BatchPtr KillmailReader::submit(std::vector<nlohmann::json> listed) {
  auto batch = std::make_shared<Batch>();
  const std::size_t n = listed.size();
  batch->listed = std::move(listed);
  batch->outcomes.assign(n, Outcome::pending);
  batch->records.resize(n);
  batch->errors.resize(n);
  batch->paths.resize(n);

  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& item = batch->listed[i];
    if (carries_killmail(item)) {
      batch->outcomes[i] = Outcome::read;
      batch->records[i] = item;
    } else if (auto path = listed_killmail_path(item)) {
      batch->paths[i] = *path;
      keys.push_back(*path);
    } else {
      batch->outcomes[i] = Outcome::skipped;
      batch->errors[i] = "zKillboard listed a kill without its id and hash";
    }
  }
  const auto stored = static_get_many(cache_, keys);
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < n; ++i) {
    if (batch->outcomes[i] != Outcome::pending) continue;
    auto hit = stored.find(batch->paths[i]);
    // The id is sure to be there, since only a kill with a path is still pending. A stored entry
    // that isn't this killmail is read from ESI again.
    if (hit != stored.end() && is_killmail(hit->second, *domain::json_member_i64(batch->listed[i], "killmail_id"))) {
      batch->outcomes[i] = Outcome::read;
      batch->records[i] = merged_record(hit->second, batch->listed[i]);
    } else {
      jobs.push_back({batch, i});
    }
  }
  // Both are set before the jobs are queued, because a running worker may take one at once and
  // count `pending` down. An empty or fully answered list is complete here and starts no thread.
  batch->pending = jobs.size();
  batch->complete = jobs.empty();
  if (jobs.empty()) return batch;
  {
    std::lock_guard lock(mutex_);
    jobs_.insert(jobs_.end(), jobs.begin(), jobs.end());
  }
  changed_.notify_all();
  // The threads start with the first read that the static cache can't answer.
  while (threads_.size() < workers_) threads_.emplace_back([this] { work(); });
  return batch;
}

bool KillmailReader::done(const BatchPtr& batch) const {
  std::lock_guard lock(mutex_);
  return batch->complete;
}

// Copies the records out, so the same batch can be waited for again. Outcomes of read, failed,
// skipped give one record, one failed, one skipped and the error text of the second kill,
// whichever read ended first.
KillmailReads KillmailReader::wait(const BatchPtr& batch) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return batch->complete; });
  KillmailReads reads;
  reads.listed = batch->listed.size();
  for (std::size_t i = 0; i < reads.listed; ++i) {
    const Outcome o = batch->outcomes[i];
    if (o == Outcome::read) {
      reads.records.push_back(batch->records[i]);
      continue;
    }
    (o == Outcome::failed ? reads.failed : reads.skipped) += 1;
    if (reads.first_error.empty()) reads.first_error = batch->errors[i];
  }
  return reads;
}

void KillmailReader::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Leaves only on an empty queue, so reads still queued when the reader is stopping are
      // carried out first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const std::string& path = job.batch->paths[job.index];
    const std::int64_t id = *domain::json_member_i64(job.batch->listed[job.index], "killmail_id");
    // Stays failed unless a branch below says otherwise: a garbled answer, a wrong shape and an
    // exception all end as worth another try.
    Outcome outcome = Outcome::failed;
    nlohmann::json body;
    std::string error;
    // An exception leaving the thread would end the process, so it becomes this kill's error and
    // the count below still goes down. Text that doesn't parse becomes a JSON null, which
    // is_killmail refuses.
    try {
      // Outside the response cache: killmails are kept in the static cache instead.
      auto answer = esi_fetch_text(client_, path);
      if (!answer) {
        outcome = passing_trouble(answer.error()) ? Outcome::failed : Outcome::skipped;
        error = answer.error().text();
      } else if (body = parse_answer_json(*answer).value_or(nullptr); is_killmail(body, id)) {
        // A member of another kind than ESI sends (read with a default, an attacker of id 0).
        if (auto problem = esi_shape_problem("GET", path, body)) {
          error = esi_status_error(static_cast<std::uint16_t>(answer->status), path, *problem).text();
        } else {
          outcome = Outcome::read;
        }
      } else {
        // A garbled answer: another read may well give the killmail.
        error =
            esi_status_error(static_cast<std::uint16_t>(answer->status), path, "the answer is not a killmail").text();
      }
    } catch (const std::exception& e) {
      error = fmt::format("The killmail read stopped unexpectedly: {}", e.what());
    }
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      Batch& b = *job.batch;
      b.outcomes[job.index] = outcome;
      if (outcome == Outcome::read) {
        // Copied before the zkb block is merged in and `body` is moved away: the static cache
        // keeps the plain killmail, and each list adds its own block.
        b.fresh.emplace_back(path, body);
        b.records[job.index] = merged_record(std::move(body), b.listed[job.index]);
      } else {
        b.errors[job.index] = std::move(error);
      }
      // Counted under the lock, so exactly one worker sees zero. It calls finish after letting go,
      // as finish takes the same mutex.
      last = --b.pending == 0;
    }
    if (last) finish(job.batch);
  }
}

void KillmailReader::finish(const BatchPtr& batch) {
  // Only the thread that took the batch's last read gets here; nobody else touches `fresh`.
  if (auto stored = static_put(cache_, batch->fresh); !stored) {
    // A failed store costs only a later read: the batch still completes with its records.
    log_warn("kestrin_core::cache", "killmails not kept: {}", stored.error());
  }
  {
    std::lock_guard lock(mutex_);
    batch->fresh.clear();
    batch->complete = true;
  }
  changed_.notify_all();
}

// Nothing is counted as skipped here, not even a kill listed without a usable id or hash.
// `first_error` stays empty when every kill carries its killmail.
KillmailReads killmails_unread(const std::vector<nlohmann::json>& listed, const std::string& why) {
  KillmailReads reads;
  reads.listed = listed.size();
  for (const auto& item : listed) {
    if (carries_killmail(item)) {
      reads.records.push_back(item);
    } else {
      ++reads.failed;
      reads.first_error = why;
    }
  }
  return reads;
}

KillmailReads read_listed_killmails(const StaticCache& cache, const EsiClient& client,
                                    std::vector<nlohmann::json> listed) {
  KillmailReader reader(cache, client);
  auto batch = reader.submit(std::move(listed));
  return reader.wait(batch);
}

}  // namespace kestrin::core
