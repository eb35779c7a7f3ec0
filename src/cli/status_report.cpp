// Rendering the status of sync and of every agent, for people and for scripts.
#include "cli/status_report.h"

#include <algorithm>
#include <array>

#include "base/shown_text.h"
#include "base/text.h"
#include "cli/json_document.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "common/json_text.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_states.h"
#include "common/tracked/seed.h"
#include "vesk/path_text.h"
#include "vesk/sync_gate.h"
#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

using nlohmann::ordered_json;

// Turns settings, agent states and a time supplied by the caller into sentences, an aligned table
// and JSON. The sync sentence takes the first case that fits: a reminder, a closed gate, failures,
// the last push, or nothing pushed yet. For people, agents are rendered in two passes, table rows
// first and then notices; for scripts, one JSON row carries both. The two forms share the helpers
// that measure waits and hide the seed commit, so they agree on those points.
std::optional<std::chrono::seconds> seconds_until(const std::optional<std::string>& timestamp,
                                                  std::chrono::system_clock::time_point now) {
  if (!timestamp) return std::nullopt;
  const auto when = parse_timestamp(*timestamp);
  if (!when) return std::nullopt;
  // Rounding up keeps a wait that is not yet over from showing as zero: 0.2 seconds left gives 1.
  // A time already past is clamped, so 90 seconds ago gives 0, which callers can tell from no
  // value, meaning a missing or unreadable timestamp.
  return std::max(std::chrono::seconds{0}, std::chrono::ceil<std::chrono::seconds>(*when - now));
}

// Works with whatever was recorded: without a reason it says "sync failed", and without a time it
// leaves the age off. The result has no full stop, since callers place it inside a longer
// sentence.
std::string when_failed(const SyncSettings& settings, std::chrono::system_clock::time_point now) {
  std::string phrase =
      settings.last_failure_reason
          ? failure_summary_words(parse_failure_reason(*settings.last_failure_reason))
          : std::string("sync failed");
  if (!settings.last_failure_ts) return phrase;
  return phrase + " " + time_ago_text(*settings.last_failure_ts, now);
}

std::string plural(std::uint32_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string position_text(const AgentStatus& agent) {
  // Both counts are needed for a comparison, so a single missing one already reads as "not
  // pushed". Otherwise zero sides are left out: 2 and 1 give "2 ahead, 1 behind", and 0 and 3 give
  // "3 behind".
  if (!agent.ahead || !agent.behind) return "not pushed";
  if (*agent.ahead == 0 && *agent.behind == 0) return "up to date";
  std::string text;
  if (*agent.ahead > 0) text = std::to_string(*agent.ahead) + " ahead";
  if (*agent.behind > 0) {
    text += (text.empty() ? "" : ", ") + std::to_string(*agent.behind) + " behind";
  }
  return text;
}

std::string local_text(const AgentStatus& agent) {
  // A problem replaces the whole cell, so the file and stash counts are not shown beside it. They
  // are still in the JSON row.
  if (agent.problem) return *agent.problem;
  std::vector<std::string> parts;
  if (agent.uncommitted_files > 0)
    parts.push_back(plural(agent.uncommitted_files, "uncommitted file", "uncommitted files"));
  if (agent.kept_stash_entries > 0)
    parts.push_back(plural(agent.kept_stash_entries, "kept stash entry", "kept stash entries"));
  if (agent.rebase_in_progress) parts.emplace_back("rebase in progress");
  // With no problem, "clean" means all three checks found nothing: no uncommitted files, no kept
  // stash entries and no rebase. One file during a rebase gives two parts, "1 uncommitted file"
  // and "rebase in progress".
  if (parts.empty()) return "clean";
  return comma_joined(parts);
}

// Only a missing value becomes null; a string that is present but empty stays "".
ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The last commit the agent made itself: none while its branch still stands at the seed
// commit every branch starts from (whose date is years back and whose subject is not the
// agent's).
std::optional<CommitSummary> own_last_commit(const AgentStatus& agent) {
  // Subject and time must both match. An agent's own commit that happens to carry the seed's
  // subject has another time and is still shown.
  if (agent.last_commit && agent.last_commit->subject == SEED_COMMIT_SUBJECT &&
      agent.last_commit->time == SEED_COMMIT_TIME) {
    return std::nullopt;
  }
  return agent.last_commit;
}

// Every key is written for every agent, with null or an empty array where there is nothing to
// tell, so scripts needn't test whether a key exists. For "ahead" and "behind", null means not
// known, which differs from 0.
ordered_json agent_json(const AgentStatus& agent) {
  ordered_json row = ordered_json::object();
  row["id"] = agent.id;
  row["branch"] = agent.branch.empty() ? ordered_json(nullptr) : ordered_json(agent.branch);
  if (const auto last_commit = own_last_commit(agent)) {
    row["last_commit"] = {{"id", last_commit->id},
                          {"short_id", last_commit->short_id},
                          {"time", last_commit->time},
                          {"subject", last_commit->subject}};
  } else {
    row["last_commit"] = nullptr;
  }
  row["ahead"] = agent.ahead ? ordered_json(*agent.ahead) : ordered_json(nullptr);
  row["behind"] = agent.behind ? ordered_json(*agent.behind) : ordered_json(nullptr);
  row["uncommitted_files"] = agent.uncommitted_files;
  row["kept_stash_entries"] = agent.kept_stash_entries;
  row["rebase_in_progress"] = agent.rebase_in_progress;
  row["problem"] = optional_json(agent.problem);
  const AgentSyncState& state = agent.sync_state;
  if (state.held_back) {
    row["held_back"] = {{"files", state.held_back->files}, {"since", state.held_back->time}};
  } else {
    row["held_back"] = nullptr;
  }
  row["settled"] = ordered_json::array();
  for (const SettleNotice& notice : state.settles) {
    // The machine is named only when its version won. When this machine's version was kept,
    // "machine" is null, and "other_version" is the commit holding the version that was not kept,
    // in both cases.
    const bool here = notice.side == SettleSide::KeptHere;
    row["settled"].push_back(
        {{"path", notice.path},
         {"kept", here ? "this-machine" : "other-machine"},
         {"machine", here ? ordered_json(nullptr) : ordered_json(notice.machine)},
         {"other_version", notice.commit},
         {"at", notice.time}});
  }
  return row;
}

// An id shorter than seven characters comes back whole, as substr stops at the end of the string.
std::string short_commit(const std::string& id) { return id.substr(0, 7); }

// In both directions the commit holds the version that lost, so the advice differs. If this
// machine's file was kept, the line shows how to look at the other one; if it was replaced, the
// line gives the command that restores it.
std::string settle_line(const std::string& agent_id, const SettleNotice& notice,
                        std::chrono::system_clock::time_point now) {
  const std::string commit = short_commit(notice.commit);
  if (notice.side == SettleSide::KeptHere) {
    return agent_id + ": " + notice.path + " settled " + time_ago_text(notice.time, now) +
           ": both machines changed it, this machine's version was kept; the other is in " +
           commit + " (\"git show " + commit + ":" + notice.path + "\" in the worktree shows it)";
  }
  return agent_id + ": " + notice.path + " replaced " + time_ago_text(notice.time, now) + " by " +
         notice.machine + "'s version; this machine's is in " + commit +
         " (\"vesk restore --agent " + agent_id + " " + notice.path + " --from " + commit +
         "\" brings it back)";
}

}  // namespace

std::string sync_sentence(const SyncSettings& stored, std::chrono::system_clock::time_point now,
                          const std::optional<std::string>& last_synced) {
  const SyncSettings settings = settings_for_display(stored);
  // The wait after a failure is told with the failures below.
  const SyncGate gate = sync_gate(settings, format_timestamp(now), /*ignore_wait=*/true);
  if (const auto reminder = sync_reminder(gate, now)) {
    std::string sentence = *reminder + ".";
    // Overwrites the first letter to start the sentence with a capital, which is right only while
    // reminders begin with "s". The full stop added above means there is a character to write to.
    sentence[0] = 'S';
    return sentence;
  }
  if (!gate.open()) {
    const auto due = seconds_until(gate.remind_after, now);
    // All three values are passed whatever the state is, and those that don't apply are empty. A
    // sentence that uses {failed} or {due} therefore has to belong to a state for which that value
    // is set.
    return filled(sync_state_row(gate.state).sentence,
                  {{"enable", ENABLE_SYNC_COMMAND},
                   {"failed", gate.verdict == GateVerdict::Failing ? when_failed(settings, now)
                                                                   : std::string()},
                   {"due", due ? time_until_text(*due) : std::string()}});
  }
  // Either sign is enough, so a failure count without a recorded reason still reads as failing.
  // This comes before the last push time, since an earlier success would otherwise hide the
  // current trouble.
  if (settings.last_failure_reason || settings.consecutive_failures > 0) {
    const auto wait = seconds_until(settings.next_retry_after_ts, now);
    // A retry time that is missing, unreadable or already past gives the fallback wording, because
    // seconds_until then returns no value or 0.
    const std::string next = wait && wait->count() > 0
                                 ? "next try " + time_until_text(*wait)
                                 : std::string("next try with the next commit or prompt");
    return "Sync is on but failing: " + when_failed(settings, now) + "; " + next + ".";
  }
  if (last_synced) return "Sync is on; last synced " + time_ago_text(*last_synced, now) + ".";
  return "Sync is on; nothing has been pushed yet.";
}

std::string settings_damage_sentence(const SettingsDamage& damage) {
  return "Sync is off: " + display_path_text(damage.path) + " " + shown_text(damage.cause) +
         ", so it reads as the defaults; mend it, or run " + std::string(ENABLE_SYNC_COMMAND) +
         " (the damaged file is kept aside as " + path_text_lossy(damage.path.filename()) +
         ".damaged-<time>).";
}

std::string format_agent_rows(const std::vector<AgentStatus>& agents,
                              std::chrono::system_clock::time_point now) {
  if (agents.empty()) return "No agents yet.\n";
  using Row = std::array<std::string, 7>;
  std::vector<Row> rows;
  rows.push_back(Row{"AGENT", "BRANCH", "COMMIT", "AGE", "ORIGIN", "WORKTREE", "SUBJECT"});
  for (const AgentStatus& agent : agents) {
    // The row starts out as that of an agent without any commit: dashes for commit and age, and no
    // subject. An own commit fills in all three, while a branch still at the seed keeps the dashes
    // and gets "(no commits yet)".
    Row row{agent.id,
            agent.branch.empty() ? "(detached)" : agent.branch,
            "-",
            "-",
            position_text(agent),
            local_text(agent),
            ""};
    if (const auto last_commit = own_last_commit(agent)) {
      row[2] = last_commit->short_id;
      row[3] = time_ago_text(last_commit->time, now);
      row[6] = last_commit->subject;
    } else if (agent.last_commit) {
      row[6] = "(no commits yet)";
    }
    rows.push_back(std::move(row));
  }
  // Widths need a full pass over the rows, header included, before any line can be written.
  std::array<std::size_t, 7> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Each column but the last is padded to its width plus two spaces. If the widest cell is
      // "AGENT" with 5, an id "bo" gets 5 - 2 + 2 = 5 spaces. The subtraction can't wrap, as the
      // width is the largest size in the column. An empty subject would leave this padding at the
      // line's end, so it is trimmed below.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// Notices are grouped by agent in the order of the table, a held-back pull before the settled
// files. Agents with neither add nothing, so the result can be appended to the table as it is.
std::string format_agent_notices(const std::vector<AgentStatus>& agents,
                                 std::chrono::system_clock::time_point now) {
  std::string text;
  for (const AgentStatus& agent : agents) {
    const AgentSyncState& state = agent.sync_state;
    if (state.held_back) {
      text += agent.id + ": pull held back " + time_ago_text(state.held_back->time, now) +
              ": incoming changes touch uncommitted edits to " +
              comma_joined(state.held_back->files) + "; commit them and sync again\n";
    }
    for (const SettleNotice& notice : state.settles) {
      text += settle_line(agent.id, notice, now) + "\n";
    }
  }
  return text;
}

std::string format_remote_only_agents(const std::vector<std::string>& ids) {
  // This return also protects ids.front() below, which needs at least one element. With several
  // agents the command names the first as an example, and the wording changes from "it" to "one".
  if (ids.empty()) return "";
  return "The remote also has " + std::string(ids.size() == 1 ? "agent " : "agents ") +
         comma_joined(ids) + ", not on this machine (\"vesk worktree --agent " + ids.front() +
         "\" brings " + (ids.size() == 1 ? "it" : "one") + " in).\n";
}

ordered_json home_json(const HomeLocation& place) {
  return {{"path", display_path_text(place.path)},
          {"source", home_source_text(place.source)},
          {"exists", place.exists}};
}

ordered_json status_json(const SyncSettings& stored, std::chrono::system_clock::time_point now,
                         const std::optional<std::string>& last_synced,
                         const std::vector<AgentStatus>& agents,
                         const std::vector<std::string>& remote_only,
                         const std::optional<SettingsDamage>& damage) {
  const SyncSettings settings = settings_for_display(stored);
  ordered_json status = json_document(STATUS_JSON_VERSION);
  // The record goes through its own text form, so its keys are those sync_settings_json writes. If
  // that text can't be parsed, "sync" becomes an empty object and the rest of the status is still
  // produced.
  status["sync"] = parse_json_text(sync_settings_json(settings)).value_or(ordered_json::object());
  status["settings_damage"] = settings_damage_json(damage);
  // Only a recorded reason fills "failure". A count of failures without one leaves it null, so a
  // script that needs the count has to take it from the settings record.
  if (settings.last_failure_reason) {
    const SyncFailure failure = parse_failure_reason(*settings.last_failure_reason);
    // The reason itself is in "sync"; this is its kind for scripts and its words for people.
    status["failure"] = {{"kind", failure_kind_word(failure)},
                         {"words", failure_summary_words(failure)},
                         {"at", optional_json(settings.last_failure_ts)}};
  } else {
    status["failure"] = nullptr;
  }
  const auto wait = seconds_until(settings.next_retry_after_ts, now);
  // 0 means the time for a retry has come, while null means no readable retry time is set.
  status["next_try_in_seconds"] = wait ? ordered_json(wait->count()) : ordered_json(nullptr);
  status["last_synced"] = optional_json(last_synced);
  status["agents"] = ordered_json::array();
  for (const AgentStatus& agent : agents) status["agents"].push_back(agent_json(agent));
  // The list becomes a JSON array of ids, and an empty one prints as [] rather than null.
  status["remote_only_agents"] = remote_only;
  return status;
}

ordered_json settings_damage_json(const std::optional<SettingsDamage>& damage) {
  if (!damage) return nullptr;
  return {{"path", display_path_text(damage->path)}, {"cause", shown_text(damage->cause)}};
}

}  // namespace vesk::cli
