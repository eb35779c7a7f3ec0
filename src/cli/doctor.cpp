// The doctor's checks, cheapest first; the one that needs the network comes last.
#include "cli/doctor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/shown_text.h"
#include "base/text.h"
#include "cli/agent_sync.h"
#include "cli/home_place.h"
#include "cli/hook_event.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "common/agent_list.h"
#include "common/agent_refs.h"
#include "common/branch_damage.h"
#include "common/git_dir.h"
#include "common/git_locks.h"
#include "common/status/agent_status.h"
#include "common/sync/rebase_recovery.h"
#include "common/sync/remote_agents.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_states.h"
#include "common/worktree_link.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/file_mode.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/sync_gate.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"
#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::chrono::seconds VERSION_TIMEOUT{2};
// git fsck --connectivity-only reads every commit and tree; a home of many agents with long
// histories still takes seconds, so a hung or huge one is cut off here.
constexpr std::chrono::seconds CONNECTIVITY_TIMEOUT{60};
constexpr std::chrono::seconds BRANCH_WALK_TIMEOUT{20};

CheckResult ok(std::string name, std::string detail) {
  return {CheckLevel::Ok, std::move(name), std::move(detail), {}};
}
CheckResult warning(std::string name, std::string detail, std::string hint) {
  return {CheckLevel::Warning, std::move(name), std::move(detail), std::move(hint)};
}
CheckResult error(std::string name, std::string detail, std::string hint) {
  return {CheckLevel::Error, std::move(name), std::move(detail), std::move(hint)};
}

std::string agents_word(std::size_t n) {
  return n == 1 ? "1 agent" : std::to_string(n) + " agents";
}

// What chose the data home, as the user changes it: the option, or the variable (which is
// also how the default is replaced).
std::string home_setting_words() {
  try {
    if (locate_data_home().source == HomeSource::Option) return "--home";
  } catch (const DataHomeFatal&) {
  }
  return "ZEM_HOME";
}

CheckResult check_git() {
  const auto version = run_git({"--version"}, std::nullopt, VERSION_TIMEOUT);
  if (version.ok()) return ok("git", version.value());
  return error("git", "git cannot be run: " + failure_words(version.error()),
               "install git and make sure it is on PATH");
}

CheckResult check_data_home(const fs::path& home) {
  // A write that is removed at once is the only sure test: permissions alone miss read-only
  // mounts and full disks.
  const fs::path probe = home / ".vesk-doctor-probe.tmp";
  auto written = write_atomic(probe, "probe\n");
  std::error_code ec;
  fs::remove(probe, ec);
  if (!written.ok()) {
    return error(
        "data home", display_path_text(home) + " is not writable: " + written.error().message(),
        "fix its permissions, or point " + home_setting_words() + " at a writable directory");
  }
  return ok("data home", display_path_text(home) + " is writable");
}

std::string mode_text(unsigned others) {
  static constexpr char DIGITS[] = "01234567";
  return std::string("group/other bits 0") + DIGITS[(others >> 3) & 7u] + DIGITS[others & 7u];
}

// The data home keeps the remote's credentials (settings.json) and the agents' notes. vesk
// makes it owner-only on every use; what is still open to others here is a copy's or a hand
// change's doing, or a home vesk cannot change.
CheckResult check_privacy(const fs::path& home) {
  std::vector<std::string> open;
  const HomeLayout layout{home};
  for (const fs::path& path :
       {home, layout.settings(), layout.sync_log(), layout.rotated_sync_log(), layout.locks(),
        layout.tracked().parent_path(), layout.seed() / "config"}) {
    const auto others = platform::access_by_others(path);
    if (others && *others != 0) {
      open.push_back(display_path_text(path) + " (" + mode_text(*others) + ")");
    }
  }
  if (open.empty()) return ok("privacy", "the data home is readable by its owner only");
  return warning("privacy", "other users may read " + comma_joined(open),
                 "run \"chmod -R go-rwx " + display_path_text(home) +
                     "\"; settings.json may hold the remote's credentials");
}

CheckResult check_settings(const SettingsReading& reading) {
  const fs::path path = settings_path();
  const std::string shown = display_path_text(path);
  if (reading.damage) {
    const std::string hint = "repair the hand edit, or run " + double_quoted(ENABLE_SYNC_COMMAND) +
                             " (it keeps the damaged file aside as " +
                             path_text_lossy(path.filename()) + ".damaged-<time>)";
    return error("settings",
                 display_path_text(reading.damage->path) + " " + reading.damage->cause +
                     "; it is read as the defaults, so sync counts as unset",
                 hint);
  }
  if (reading.source == SettingsSource::Missing) {
    return ok("settings", shown + " not created yet (sync unset)");
  }
  if (reading.source == SettingsSource::NoRecord) {
    return ok("settings", shown + " parses (no sync record yet)");
  }
  return ok("settings",
            shown + " parses (sync " + std::string(sync_state_text(reading.settings.state)) + ")");
}

CheckResult check_sync_state(const SyncSettings& settings) {
  const auto now = Clock::now();
  // The wait after a failure is told with the failures below.
  const SyncGate gate = sync_gate(settings, format_timestamp(now), /*ignore_wait=*/true);
  const SyncStateRow& row = sync_state_row(gate.state);
  const std::string hint = filled(row.hint, {{"enable", ENABLE_SYNC_COMMAND}});
  if (const auto held_back = held_back_words(gate, now)) {
    // A state that needs something done is an error; one the user chose is fine.
    return hint.empty() ? ok("sync", *held_back) : error("sync", *held_back, hint);
  }
  if (settings.consecutive_failures > 0 && settings.last_failure_reason) {
    const std::uint32_t n = settings.consecutive_failures;
    std::string detail =
        (n == 1 ? std::string("on, but the last sync attempt failed: ")
                : "on, but the last " + std::to_string(n) + " sync attempts failed: ") +
        failure_words(parse_failure_reason(*settings.last_failure_reason));
    if (settings.next_retry_after_ts) {
      detail += "; next try " + retry_time_words(*settings.next_retry_after_ts, now);
    }
    return warning("sync", detail, hint);
  }
  return ok("sync", "on, remote " + shown_text(settings.remote_url.value_or("(none)")));
}

CheckResult check_seed(const HomeLayout& layout) {
  const fs::path seed = layout.seed();
  const std::string shown = display_path_text(seed);
  if (!platform::path_exists(seed)) {
    return ok("seed", "not created yet (the first \"vesk worktree\" or commit creates it)");
  }
  const std::string hint = "restore " + shown + " from a backup; with sync on, moving " +
                           display_path_text(layout.tracked()) +
                           " aside lets vesk start afresh and pull the agents back";
  if (!platform::path_exists(seed / "HEAD")) return error("seed", shown + " has no HEAD", hint);
  const auto main = run_git(seed, {"rev-parse", "-q", "--verify", "refs/heads/main"},
                            {.limit = GIT_QUICK_TIMEOUT});
  if (!main.ok() || main.value().empty()) {
    return error("seed", shown + " has no main branch", hint);
  }
  return ok("seed", shown + " is complete");
}

// Per-agent checks report all agents in one line each, so a home with many agents stays
// readable.
struct AgentFindings {
  std::vector<std::string> no_origin;
  std::vector<std::string> other_origin;
  std::vector<std::string> mid_rebase;
  std::vector<std::string> with_stash;  // "brisk (2: stash@{0}, stash@{3})"
  std::vector<std::string> stash_hints;
  std::vector<std::string> broken_links;  // "brisk: its .git points at ..."
  std::vector<std::string> broken_links_ids;
  std::vector<std::string> bad_tips;  // "brisk (a-brisk at 1234...)"
};

// Notes where the agent's origin is missing or points elsewhere than the configured remote.
// The origin keeps the URL without credentials (they come from settings.json at run time).
void inspect_origin(const std::string& id, const std::optional<std::string>& origin,
                    const std::string& remote_url, AgentFindings& found) {
  if (!origin) {
    found.no_origin.push_back(id);
  } else if (*origin != url_without_credentials(remote_url)) {
    found.other_origin.push_back(id + " (" + shown_text(*origin) + ")");
  }
}

// Stash entries are one list in the seed, shared by every worktree; each belongs to the agent
// on whose branch it was made, and only in that agent's worktree may it be applied.
void inspect_stash(const AgentStatus& status, const std::string& dir, AgentFindings& found) {
  if (status.stash_positions.empty()) return;
  std::vector<std::string> places;
  for (const std::uint32_t n : status.stash_positions) {
    places.push_back("stash@{" + std::to_string(n) + "}");
  }
  found.with_stash.push_back(status.id + " (" + comma_joined(places) + ")");
  const std::string first = "stash@{" + std::to_string(status.stash_positions.front()) + "}";
  found.stash_hints.push_back("for " + status.id + ", \"git -C " + dir + " stash show -p " + first +
                              "\", then \"git -C " + dir + " stash pop " + first +
                              "\" there and nowhere else");
}

AgentFindings inspect_agents(const std::vector<std::string>& ids, const SyncSettings& settings,
                             const HomeLayout& layout) {
  AgentFindings found;
  const bool check_origin = settings.state == SyncState::Enabled && settings.remote_url;
  const fs::path seed = layout.seed();
  const std::vector<AgentStatus> statuses = read_agent_statuses(ids);
  // The agents git can work in, and every one's tip and origin in one git run each.
  std::vector<std::string> linked;
  std::vector<fs::path> worktrees;
  std::vector<std::optional<std::string>> broken(statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const fs::path worktree = layout.agent(statuses[i].id);
    broken[i] = worktree_link_problem(seed, worktree);
    if (broken[i]) continue;
    linked.push_back(statuses[i].id);
    worktrees.push_back(worktree);
  }
  const std::vector<bool> at_commits = branches_at_commits(seed, linked);
  const std::vector<std::optional<std::string>> origins =
      check_origin ? origin_urls(seed, worktrees)
                   : std::vector<std::optional<std::string>>(linked.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const AgentStatus& status = statuses[i];
    const std::string& id = status.id;
    const fs::path worktree = layout.agent(id);
    const std::string dir = display_path_text(worktree);
    if (broken[i]) {
      found.broken_links.push_back(id + ": " + *broken[i]);
      found.broken_links_ids.push_back(id);
      continue;  // git cannot work in it; the other findings would only repeat that
    }
    const std::size_t at = next++;
    if (!at_commits[at] || !status.last_commit) {
      found.bad_tips.push_back(id + " (" + agent_branch(id) + ")");
    }
    if (check_origin) inspect_origin(id, origins[at], *settings.remote_url, found);
    if (rebase_in_progress(worktree)) found.mid_rebase.push_back(id);
    inspect_stash(status, dir, found);
  }
  return found;
}

// Every object reachable from a ref, without hashing file contents: what a commit, a pull or
// a push would trip over. When something is broken, each agent's branch is walked on its own
// to name the agents whose history it is in.
CheckResult check_objects(const fs::path& seed, const std::vector<std::string>& ids) {
  if (!platform::path_exists(seed / "HEAD")) return ok("objects", "no seed repository yet");
  const std::string seed_text = display_path_text(seed);
  const auto checked =
      run_git(seed, {"fsck", "--connectivity-only", "--no-dangling", "--no-progress"},
              {.limit = CONNECTIVITY_TIMEOUT});
  if (checked.ok()) return ok("objects", "every commit and tree the branches need is there");
  if (checked.error().kind == GitErrorKind::Timeout) {
    return warning("objects",
                   "git fsck --connectivity-only ran past its limit of " +
                       std::to_string(CONNECTIVITY_TIMEOUT.count()) + " s; not checked",
                   "run \"git -C " + seed_text + " fsck --connectivity-only\" yourself");
  }
  std::vector<std::string> damaged;
  for (const std::string& id : ids) {
    // A walk that runs past its limit is counted with the damaged: fsck found something.
    if (branch_history_whole(seed, id, BRANCH_WALK_TIMEOUT) != true) damaged.push_back(id);
  }
  const std::string found = failure_words(checked.error());
  if (damaged.empty()) {
    return error("objects", "the object store is damaged outside the agents' branches: " + found,
                 "run \"git -C " + seed_text +
                     " fsck\" for the full list; restore the seed from "
                     "a backup");
  }
  return error(
      "objects",
      "objects are missing or damaged in the history of " + comma_joined(damaged) + ": " + found,
      "with sync on, \"vesk sync now --agent ID\" cannot mend a damaged history; restore "
      "the seed from a backup, or move the agent's branch to a good commit with \"git -C " +
          seed_text + " branch -f a-ID <commit>\"");
}

void check_agents(const std::vector<std::string>& ids, const SyncSettings& settings,
                  const HomeLayout& layout, std::vector<CheckResult>& results) {
  const AgentFindings found = inspect_agents(ids, settings, layout);

  if (found.broken_links.empty()) {
    results.push_back(ok("worktrees", "every worktree is linked to the seed repository"));
  } else {
    std::vector<std::string> fixes;
    for (const std::string& id : found.broken_links_ids) {
      fixes.push_back("\"vesk worktree --agent " + id + "\"");
    }
    results.push_back(
        error("worktrees",
              "the link to the seed repository is broken for " + comma_joined(found.broken_links),
              "run " + comma_joined(fixes) + ", which repairs it"));
  }

  if (found.bad_tips.empty()) {
    results.push_back(ok("branches", "every agent's branch points at a commit"));
  } else {
    results.push_back(error(
        "branches",
        "the branch points at a missing or damaged commit for " + comma_joined(found.bad_tips),
        "restore the seed from a backup, or point the branch at a good "
        "commit (\"git -C " +
            display_path_text(layout.seed()) +
            " branch -f a-ID <commit>\"; \"git reflog a-ID\" lists earlier "
            "ones)"));
  }

  if (settings.state != SyncState::Enabled || !settings.remote_url) {
    results.push_back(ok("origin", "not checked: sync is not on"));
  } else if (!found.other_origin.empty()) {
    results.push_back(
        error("origin",
              "origin differs from the configured " + shown_text(*settings.remote_url) + " in " +
                  comma_joined(found.other_origin),
              "enable sync again with the URL you mean (" + double_quoted(ENABLE_SYNC_COMMAND) +
                  " points every worktree's origin at it)"));
  } else if (!found.no_origin.empty()) {
    results.push_back(warning("origin", "no origin remote yet in " + comma_joined(found.no_origin),
                              "the next \"vesk worktree\", commit or pull of the agent adds it"));
  } else {
    results.push_back(ok("origin", "the worktrees of " + agents_word(ids.size()) + " point at " +
                                       shown_text(*settings.remote_url)));
  }

  if (found.mid_rebase.empty()) {
    results.push_back(ok("rebase", "no rebase left half-way"));
  } else {
    results.push_back(warning(
        "rebase", "a rebase was left half-way in " + comma_joined(found.mid_rebase),
        "the agent's next pull or commit aborts it; or run \"git -C <worktree> rebase --abort\""));
  }

  if (found.with_stash.empty()) {
    results.push_back(ok("stash", "no kept stash entries"));
  } else {
    results.push_back(warning(
        "stash",
        "kept stash entries (work a pull could not put back) of " + comma_joined(found.with_stash),
        "each entry belongs in its own agent's worktree: " + joined(found.stash_hints, "; ") +
            "; \"stash drop\" instead of \"pop\" discards one"));
  }
}

// How long ago a lock file was made, in words: "made 3 min ago".
std::string lock_age_words(const GitLockFile& lock) {
  if (!lock.age) return "age unknown";
  return "made " + time_ago_text(*lock.age);
}

// Every git lock file under the seed, with its age and whether it is stale, in use or new.
CheckResult check_git_locks(const HomeLayout& layout) {
  const std::vector<GitLockFile> locks = find_git_lock_files(layout, Clock::now());
  if (locks.empty()) return ok("git locks", "no git lock files");
  std::vector<std::string> listed;
  bool any_stale = false;
  for (const GitLockFile& lock : locks) {
    const char* state = lock.stale    ? "stale"
                        : lock.in_use ? "in use by a running vesk command"
                                      : "new, perhaps a git that runs now";
    any_stale = any_stale || lock.stale;
    listed.push_back(display_path_text(lock.path) + " (" + lock_age_words(lock) + ", " + state +
                     ")");
  }
  const std::string detail = "git lock files: " + comma_joined(listed);
  if (!any_stale) return ok("git locks", detail);
  return warning("git locks", detail,
                 "a stale one is nobody's: the next vesk command of its agent removes it (for the "
                 "seed's own, the next command while none runs)");
}

// An agent lock that can be taken is an ordinary left-over file; one that cannot is held by
// a running vesk command, which is only worth a word.
CheckResult check_agent_locks() {
  std::vector<std::string> held;
  std::error_code ec;
  for (fs::directory_iterator it(HomeLayout{data_home()}.locks(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != ".lock") continue;
    std::string name = path_text_lossy(it->path().stem());
    // Every running command holds this one, shared.
    if (name == "commands") continue;
    if (name.ends_with(".sync")) name = name.substr(0, name.size() - 5) + " (its sync)";
    auto lock = platform::FileLock::try_acquire(it->path());
    if (lock.ok() && !lock.value().has_value()) held.push_back(std::move(name));
  }
  if (held.empty()) return ok("agent locks", "no agent is locked");
  return warning("agent locks", "in use by a running vesk command: " + comma_joined(held),
                 "wait for it to finish; a lock is freed when its command ends, also when killed");
}

// The file the prompt hook pulls by: a broken one silently means "no live agents", so the
// doctor says what it finds there. vesk never writes it; the hint says who does.
CheckResult check_live_ids(const SyncSettings& settings, const std::vector<std::string>& known) {
  constexpr std::string_view WRITER =
      "the host or your hook script writes it, as {\"ids\": [\"ID\", ...]}; vesk only reads "
      "it (\"vesk help host\" shows an example)";
  const auto path = live_ids_path();
  if (!path) {
    return warning("live agents", "HOME is not set, so the prompt hook has no live agents file",
                   "set HOME");
  }
  const std::string shown = display_path_text(*path);
  const bool sync_on = settings.state == SyncState::Enabled;
  if (!platform::path_exists(*path)) {
    if (!sync_on) return ok("live agents", shown + " is not there (read only while sync is on)");
    return warning("live agents", shown + " is not there: the prompt hook pulls no agent",
                   std::string(WRITER));
  }
  const auto text = platform::read_file_head(*path, HOOK_EVENT_LIMIT);
  if (!text.ok()) {
    return warning(
        "live agents",
        shown + " cannot be read (" + text.error().message() + "): the prompt hook pulls no agent",
        std::string(WRITER));
  }
  const LiveIdsReading reading = read_live_ids(text.value());
  if (reading.problem) {
    return warning("live agents",
                   shown + ": " + *reading.problem + ", so the prompt hook pulls no agent",
                   std::string(WRITER));
  }
  std::vector<std::string> here;
  std::vector<std::string> elsewhere;
  for (const AgentId& id : reading.ids) {
    const bool known_here = std::find(known.begin(), known.end(), id.text()) != known.end();
    (known_here ? here : elsewhere).push_back(id.text());
  }
  std::string found = here.empty() ? shown + " names no agent of this data home"
                                   : shown + " names " + comma_joined(here);
  if (!sync_on) found += " (pulled only while sync is on)";
  std::vector<std::string> problems;
  if (!elsewhere.empty()) {
    problems.push_back("no worktree here for " + comma_joined(elsewhere) +
                       ", which the prompt hook skips");
  }
  if (!reading.ignored.empty()) {
    problems.push_back("not agent ids, ignored: " + comma_joined(reading.ignored));
  }
  if (problems.empty()) return ok("live agents", found);
  return warning("live agents", found + "; " + joined(problems, "; "),
                 "\"vesk worktree --agent ID\" makes an agent here; " + std::string(WRITER));
}

CheckResult check_remote(const SyncSettings& settings, const std::vector<std::string>& ids) {
  if (settings.state != SyncState::Enabled && settings.state != SyncState::Failing) {
    return ok("remote", "not checked: sync is not on");
  }
  if (!settings.remote_url) {
    return error("remote", "sync is on but no remote URL is set",
                 "run " + double_quoted(ENABLE_SYNC_COMMAND));
  }
  const std::string url = shown_text(*settings.remote_url);
  // Never a prompt for credentials: a doctor that hangs on one would diagnose nothing. The
  // credentials go through the environment, not the command line others can read.
  const auto listed = ask_remote_agents(*settings.remote_url);
  if (!listed.ok()) {
    // A failure whose kind carries its own advice already says what to check.
    const SyncFailure failure = sync_failure(listed.error());
    const std::string changes_url = double_quoted(ENABLE_SYNC_COMMAND) + " changes the URL";
    return error("remote", url + " cannot be reached: " + failure_words(failure),
                 failure_hint(failure).empty()
                     ? "check the URL, the network and your credentials; " + changes_url
                     : changes_url);
  }
  const std::vector<std::string> lacking = agents_not_here(listed.value(), ids);
  if (!lacking.empty()) {
    return warning(
        "remote", url + " is reachable and has agents this machine lacks: " + comma_joined(lacking),
        "\"vesk worktree --agent " + lacking.front() + "\" brings one in");
  }
  return ok("remote", url + " is reachable");
}

}  // namespace

std::vector<CheckResult> run_doctor_checks() {
  std::vector<CheckResult> results;
  results.push_back(check_git());
  fs::path home;
  try {
    // A check only reads: a missing data home is reported, not created.
    const HomeLocation place = locate_data_home();
    if (!place.exists) {
      // Created later only if the nearest directory that is there is a directory.
      fs::path above = place.path.parent_path();
      while (!above.empty() && !platform::path_exists(above) && above != above.parent_path()) {
        above = above.parent_path();
      }
      std::error_code ec;
      const bool above_there = !above.empty() && platform::path_exists(above);
      std::string blocked;
      if (above_there && !fs::is_directory(above, ec)) {
        blocked = display_path_text(above) + " is not a directory";
      } else if (above_there) {
        if (const std::error_code denied = platform::directory_writable(above)) {
          blocked = display_path_text(above) + " cannot be written: " + denied.message();
        }
      }
      if (!blocked.empty()) {
        results.push_back(
            error("data home", home_place_words(place) + " cannot be created: " + blocked,
                  "point " + home_setting_words() + " at a directory that can be created"));
      } else {
        results.push_back(warning("data home", home_place_words(place),
                                  "it is created by the first \"vesk worktree --agent ID\""));
      }
      return results;  // every other check lives in the data home
    }
    home = data_home();
  } catch (const DataHomeFatal& fatal) {
    results.push_back(
        error("data home", home_fatal_text(fatal.what()),
              "point " + home_setting_words() + " at a directory that can be created"));
    return results;  // every other check lives in the data home
  }
  results.push_back(check_data_home(home));
  results.push_back(check_privacy(home));
  const SettingsReading reading = read_sync_settings();
  const SyncSettings& settings = reading.settings;
  results.push_back(check_settings(reading));
  results.push_back(check_sync_state(settings));
  const HomeLayout layout{home};
  results.push_back(check_seed(layout));
  const std::vector<std::string> ids = agent_ids_in(layout);
  check_agents(ids, settings, layout, results);
  results.push_back(check_git_locks(layout));
  results.push_back(check_objects(layout.seed(), ids));
  results.push_back(check_agent_locks());
  results.push_back(check_live_ids(settings, ids));
  results.push_back(check_remote(settings, ids));
  return results;
}

std::string format_check(const CheckResult& check) {
  const char* level = check.level == CheckLevel::Ok        ? "ok     "
                      : check.level == CheckLevel::Warning ? "warning"
                                                           : "error  ";
  std::string line = std::string(level) + "  " + check.name + ": " + check.detail;
  if (check.level != CheckLevel::Ok && !check.hint.empty()) line += "; hint: " + check.hint;
  return shown_text(line_breaks_as_spaces(line));
}

}  // namespace vesk::cli
