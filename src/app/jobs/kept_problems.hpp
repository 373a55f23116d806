#pragma once
// Problems kept for the screens beyond the run that met them: a scan's last error and the notes
// of its result, a sync's notes, the gank watch's errors, cached pilot summaries. Each ends with
// its cause (a setting saved, a pilot's login made again, the star map installed, the service
// answering again): it leaves the screens at once and the job it came from runs again.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

// Which kept texts the end of a cause ends.
using ProblemEnds = std::function<bool(std::string_view text)>;

// Drops every kept problem that `ends` holds for (the syncs' notes, each job's own kept
// problems, the cached pilot summaries) and runs again at once each job whose problem it was
// (start_job_now); the ids of those jobs, each once.
std::vector<std::string> end_problems(const ProblemEnds& ends);
// end_problems for the texts that contain `text` (the words of a missing setting).
std::vector<std::string> end_problems_naming(std::string_view text);
// ... for those that tell of the pilot's login (domain::tells_of_pilots_login).
std::vector<std::string> end_login_problems(std::string_view pilot);
// ... for those that tell of missing static data (domain::tells_of_missing_static_data).
std::vector<std::string> end_static_data_problems();
// ... for those that a good answer of the service to this read ends (domain::answer_ends); a job
// that such an answer ran again in the last minute isn't run again now, only at its next turn.
std::vector<std::string> end_problems_answered(std::string_view service, std::string_view what);

// " (at 14:20)": when a kept problem was seen (Unix seconds), written after it on a page, in UTC
// as the pages write times (domain::seen_at_words); empty when that isn't known (0).
std::string seen_at_text(double seen_at);

// Every keeper tells the texts it keeps, so that the next good answer of a read they name as
// failed (domain::failed_reads_told) ends them. A read stays watched until that answer.
void watch_kept_problems(std::span<const std::string> texts);
void watch_kept_problem(std::string_view text);
// Whether a good answer of the service to this read would end a watched problem (tests).
bool watching_read(std::string_view service, std::string_view what);

// Installs the listeners of the causes' ends for a running server: a good answer of a watched
// read, a login made again, a static-data build installed, the star map loaded. Each ends its
// problems on a thread of its own, so the thread that met the end goes on at once.
void listen_for_problem_ends();
// Removes them and forgets the watched reads and the jobs run again (tests).
void stop_listening_for_problem_ends();

}  // namespace kestrin::app
