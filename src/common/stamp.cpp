// The provenance stamp: machine, project, branch and head commit of a directory, gathered
// from the environment, `hostname` and quick git probes (side by side), and its text form.
#include "vesk/stamp.h"

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <vector>

#include "base/stderr_line.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/process.h"
#include "vesk/git.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

// Set once the stamp warning has been printed; never reset.
std::atomic<bool> stamp_warned{false};

constexpr std::string_view STAMP_WARNING =
    "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";
// `hostname` answers at once; the limit only keeps a broken one from hanging a commit.
constexpr std::chrono::seconds HOSTNAME_TIMEOUT{5};
constexpr std::size_t SUBJECT_LIMIT = 72;

std::optional<std::string> host_name_from_program() {
  platform::ProcessCommand command;
  command.program = "hostname";
  command.stdin_mode = platform::StreamMode::Null;
  command.stdout_mode = platform::StreamMode::Pipe;
  command.stderr_mode = platform::StreamMode::Null;
  command.timeout = HOSTNAME_TIMEOUT;
  const auto run = platform::run_process(command);
  if (!run.ok() || run.value().timed_out || !run.value().status.success()) return std::nullopt;
  std::string name = trim_white_space(decode_utf8_lossy(run.value().out));
  if (name.empty()) return std::nullopt;
  return name;
}

// The last normal component of a path text, with both '/' and '\' as separators. Absent for
// a root, a drive, "." or a path ending in "..".
std::optional<std::string> last_component(std::string_view path) {
  if (!is_valid_utf8(path)) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  const bool starts_at_drive = path.size() >= 2 && path[1] == ':';
  if (parts.size() == 1 && starts_at_drive && parts.front().size() == 2) return std::nullopt;
  return std::string(parts.back());
}

}  // namespace

std::string machine_name() {
  const auto from_env = platform::read_env("COMPUTERNAME");
  if (from_env.is_usable()) return from_env.text;
  if (auto name = host_name_from_program()) return *std::move(name);
  return "unknown";
}

std::optional<std::string> git_project_name(const std::filesystem::path& dir) {
  const auto top = run_git_quick({"rev-parse", "--show-toplevel"}, dir);
  if (!top) return std::nullopt;
  return last_component(*top);
}

namespace {

// The working copy's top, branch and head commit in one git: three lines, or nothing when
// git cannot say all three (no commit yet, not a working copy, a top whose name holds a line
// break).
struct HeadFacts {
  std::string top;
  std::string branch;
  std::string sha;
};
std::optional<HeadFacts> head_facts(const std::filesystem::path& dir) {
  const auto out =
      run_git_quick({"rev-parse", "--show-toplevel", "HEAD", "--abbrev-ref", "HEAD"}, dir);
  if (!out) return std::nullopt;
  const std::vector<std::string_view> lines = split_text(*out, '\n');
  if (lines.size() != 3) return std::nullopt;
  // --abbrev-ref holds for the names after it: the id first, then the branch.
  return HeadFacts{std::string(lines[0]), std::string(lines[2]), std::string(lines[1])};
}

}  // namespace

ProvenanceStamp gather_stamp(const std::filesystem::path& dir) {
  // The probes at once, none waiting for another: the machine's name, the head's subject
  // (asked before it is known whether there is a head), and the facts.
  std::future<std::string> machine = std::async(std::launch::async, machine_name);
  std::future<std::optional<std::string>> subject = std::async(std::launch::async, [&dir] {
    return run_git_quick({"log", "-1", "--pretty=%s"}, dir);
  });
  ProvenanceStamp stamp;
  const std::optional<HeadFacts> facts = head_facts(dir);
  stamp.machine = machine.get();
  std::optional<std::string> project = facts ? last_component(facts->top) : git_project_name(dir);
  if (project) {
    stamp.project = *std::move(project);
  } else {
    // A directory whose name is not text has no name to stamp: a lossy form would put a
    // replacement character in its place.
    const std::optional<std::string> text = path_text(dir);
    stamp.project = text ? last_component(*text).value_or("unknown") : "unknown";
  }
  if (facts) {
    stamp.head_sha = facts->sha;
    stamp.branch = facts->branch;
    if (auto head_subject = subject.get()) stamp.head_subject = shorten_subject(*head_subject);
  }
  return stamp;
}

void warn_of_missing_head(const ProvenanceStamp& stamp) {
  if (!stamp.head_sha && !stamp_warned.exchange(true)) {
    write_stderr_line(STAMP_WARNING);
  }
}

ProvenanceStamp collect_stamp(const std::filesystem::path& dir) {
  ProvenanceStamp stamp = gather_stamp(dir);
  warn_of_missing_head(stamp);
  return stamp;
}

ProvenanceStamp gather_current_dir_stamp() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  return gather_stamp(dir);
}

ProvenanceStamp stamp_current_dir() {
  ProvenanceStamp stamp = gather_current_dir_stamp();
  warn_of_missing_head(stamp);
  return stamp;
}

std::string format_stamp(const ProvenanceStamp& stamp, bool omit_project) {
  std::string text;
  const auto add = [&text](std::string_view key, std::string_view value) {
    if (!text.empty()) text += '\n';
    text.append(key).append(": ").append(first_line(value));
  };
  add(STAMP_MACHINE_KEY, stamp.machine);
  if (!omit_project) add(STAMP_PROJECT_KEY, stamp.project);
  if (stamp.branch) add(STAMP_BRANCH_KEY, *stamp.branch);
  if (stamp.head_sha) add(STAMP_HEAD_SHA_KEY, *stamp.head_sha);
  if (stamp.head_subject) add(STAMP_HEAD_SUBJECT_KEY, *stamp.head_subject);
  return text;
}

std::string first_line(std::string_view text) {
  // A carriage return before the line feed is trailing white space too.
  return trim_white_space_end(text.substr(0, text.find('\n')));
}

std::string shorten_subject(std::string_view text) {
  std::string line = trim_white_space(text.substr(0, text.find('\n')));
  if (count_scalar_values(line) <= SUBJECT_LIMIT) return line;
  return take_scalar_values(line, SUBJECT_LIMIT) + "\u2026";
}

}  // namespace vesk
