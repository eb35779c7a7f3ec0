// Writing, rotating and reading the sync log.
#include "common/sync/sync_log.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "vesk/data_home.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

// Appending takes a moment; a writer stuck longer than this appends without rotating.
constexpr std::chrono::milliseconds SYNC_LOG_LOCK_WAIT{2000};

// Splits text into lines without their line feeds; a final empty line is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive them. "a\n\nb\n" gives "a",
  // "" and "b": an empty line in the middle is kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed `end` is npos and substr takes all that is left, so an unfinished last
    // line still counts.
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string read_or_empty(const std::filesystem::path& path) {
  // A file that cannot be read counts as empty, so the readers below need no special case for a
  // log that has not been rotated yet.
  auto contents = platform::read_whole_file(path);
  return contents.ok() ? std::move(contents).value() : std::string();
}

std::string_view step_text(SyncStep step) { return step == SyncStep::Pull ? "pull" : "push"; }

// Takes the text up to the next space off the front of `rest`.
std::string_view take_field(std::string_view& rest) {
  const std::size_t end = rest.find(' ');
  const std::string_view field = rest.substr(0, end);
  // Once the last field is taken `rest` is empty and further calls return empty fields, which is
  // how the parser notices a line that is too short.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

}  // namespace

std::filesystem::path sync_log_path() { return HomeLayout{data_home()}.sync_log(); }
std::filesystem::path rotated_sync_log_path() { return HomeLayout{data_home()}.rotated_sync_log(); }

std::string format_sync_log_line(const SyncLogEntry& entry) {
  // The outcome has to be a single word to read back, because the parser ends it at the first
  // space. Only the detail, which comes last, may hold spaces.
  std::string line =
      entry.time + " " + entry.agent_id + " " + entry.step + " " + one_line_text(entry.outcome);
  const std::string detail = one_line_text(entry.detail);
  if (!detail.empty()) line += " " + detail;
  return line;
}

std::optional<SyncLogEntry> parse_sync_log_line(std::string_view line) {
  SyncLogEntry entry;
  std::string_view rest = line;
  entry.time = take_field(rest);
  entry.agent_id = take_field(rest);
  entry.step = take_field(rest);
  entry.outcome = take_field(rest);
  // Two spaces in a row among the leading fields also give an empty field, so such a line is
  // refused rather than read with its fields shifted.
  if (entry.time.empty() || entry.agent_id.empty() || entry.step.empty() || entry.outcome.empty()) {
    return std::nullopt;
  }
  entry.detail = rest;
  return entry;
}

void append_sync_log(const SyncLogEntry& entry, std::uintmax_t limit) {
  try {
    const std::filesystem::path log = sync_log_path();
    // Measured and moved under the lock: a writer that measured a full log before another
    // rotated it would otherwise move the new, short log over the rotated one.
    auto lock = platform::FileLock::acquire_within(
        HomeLayout{data_home()}.locks() / "sync.log.lock", SYNC_LOG_LOCK_WAIT);
    const bool locked = lock.ok() && lock.value().has_value();
    const auto info = platform::file_info(log, platform::LinkMode::Follow);
    // The size is taken before the new line is added, so a log can pass the limit by a line: with
    // a limit of 100, a log of 80 bytes still takes a 40-byte line, and the next append moves the
    // 120 bytes aside.
    if (locked && info.ok() && info.value().size >= limit) {
      std::error_code ignored;
      // When the rename fails the line below simply goes to the old log, and a later append tries
      // the rotation again.
      std::filesystem::rename(log, rotated_sync_log_path(), ignored);
    }
    (void)platform::append_to_file(log, format_sync_log_line(entry) + "\n");
  } catch (const DataHomeFatal&) {
    // No data home, no log; the step itself reports what matters.
  }
}

void log_sync_line(std::string_view branch, SyncStep step, std::string outcome,
                   std::string detail) {
  SyncLogEntry entry;
  entry.time = now_timestamp();
  // "a-brisk" is logged as "brisk"; a branch without the prefix is logged under its whole name.
  entry.agent_id = std::string(branch.starts_with("a-") ? branch.substr(2) : branch);
  entry.step = step_text(step);
  entry.outcome = std::move(outcome);
  entry.detail = std::move(detail);
  append_sync_log(entry);
}

void log_sync_step(std::string_view branch, SyncStep step, const Result<void, GitError>& outcome) {
  if (outcome.ok()) {
    log_sync_line(branch, step, "ok", "");
    return;
  }
  log_sync_failure(branch, step, sync_failure(outcome.error()));
}

void log_sync_failure(std::string_view branch, SyncStep step, const SyncFailure& failure) {
  log_sync_line(branch, step, failure_kind_word(failure), log_detail(failure));
}

std::vector<std::string> read_sync_log_tail(std::size_t count) {
  const std::string older = read_or_empty(rotated_sync_log_path());
  const std::string newer = read_or_empty(sync_log_path());
  std::vector<std::string> lines;
  for (const std::string* text : {&older, &newer}) {
    for (std::string_view line : split_lines(*text)) lines.emplace_back(line);
  }
  // The check keeps `end() - count` from reaching before the first line. With 7 lines and a count
  // of 3, the first 4 are erased.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

std::optional<std::string> last_successful_push_time() {
  // The current log comes first and each file is read from its end, so the first match is the
  // newest one. The rotated file is only read when the current log has no match.
  for (const auto& path : {sync_log_path(), rotated_sync_log_path()}) {
    const std::string text = read_or_empty(path);
    const std::vector<std::string_view> lines = split_lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const auto entry = parse_sync_log_line(*it);
      if (entry && entry->step == "push" && entry->outcome == "ok") return entry->time;
    }
  }
  return std::nullopt;
}

}  // namespace vesk
