// The per-agent record of what the last pulls left to act on.
#include "common/sync/agent_sync_state.h"

#include <algorithm>
#include <system_error>

#include "common/json_text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

using nlohmann::ordered_json;

// Keeps a small JSON record for each agent: the pull last held back by local changes, and one
// notice for each file a pull settled. Recording a pull and forgetting committed files both load
// the record, change it in memory and save it only if something changed. Loading is lenient, so a
// missing or damaged record reads as an empty state, and saving an empty state removes the file.
// Write errors are dropped, so callers never learn of them.
constexpr std::string_view KEPT_HERE = "kept-here";
// Both words are stored on disk, so changing one alters how existing records are read.
constexpr std::string_view KEPT_THERE = "kept-there";

// A missing member or one of another type gives an empty string, where a bare get would throw.
std::string text_member(const ordered_json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The null that to_json writes for no held-back pull comes back as nullopt here. An object without
// a usable file list still counts as held back, with no files.
std::optional<HeldBackPull> held_back_from_json(const ordered_json& held) {
  if (!held.is_object()) return std::nullopt;
  HeldBackPull pull{text_member(held, "time"), {}};
  if (const auto files = held.find("files"); files != held.end() && files->is_array()) {
    for (const ordered_json& file : *files) {
      if (file.is_string()) pull.files.push_back(file.get<std::string>());
    }
  }
  return pull;
}

// A notice without a path names no file, and is dropped.
std::optional<SettleNotice> notice_from_json(const ordered_json& entry) {
  if (!entry.is_object()) return std::nullopt;
  SettleNotice notice{text_member(entry, "path"), SettleSide::KeptHere,
                      text_member(entry, "machine"), text_member(entry, "commit"),
                      text_member(entry, "time")};
  if (notice.path.empty()) return std::nullopt;
  // Any other word, or none, leaves the side at KeptHere.
  if (text_member(entry, "side") == KEPT_THERE) notice.side = SettleSide::KeptThere;
  return notice;
}

// Damage is dropped piece by piece: a bad notice is skipped while the others and the held-back
// pull survive.
AgentSyncState from_json(const ordered_json& record) {
  AgentSyncState state;
  if (!record.is_object()) return state;
  if (const auto held = record.find("held_back"); held != record.end()) {
    state.held_back = held_back_from_json(*held);
  }
  if (const auto settles = record.find("settles"); settles != record.end() && settles->is_array()) {
    for (const ordered_json& entry : *settles) {
      if (auto notice = notice_from_json(entry)) state.settles.push_back(std::move(*notice));
    }
  }
  return state;
}

ordered_json to_json(const AgentSyncState& state) {
  ordered_json record = ordered_json::object();
  if (state.held_back) {
    record["held_back"] = {{"time", state.held_back->time}, {"files", state.held_back->files}};
  } else {
    record["held_back"] = nullptr;
  }
  record["settles"] = ordered_json::array();
  // Set explicitly so that having no notices is written as an empty array rather than leaving the
  // member out.
  for (const SettleNotice& notice : state.settles) {
    record["settles"].push_back(
        {{"path", notice.path},
         {"side", notice.side == SettleSide::KeptHere ? KEPT_HERE : KEPT_THERE},
         {"machine", notice.machine},
         {"commit", notice.commit},
         {"time", notice.time}});
  }
  return record;
}

void save(const HomeLayout& home, std::string_view agent_id, const AgentSyncState& state) {
  const fs::path path = home.agent_sync_state(agent_id);
  std::error_code ignored;
  if (state.empty()) {
    // Absence of the file stands for the empty state, which is what loading returns for it.
    if (platform::path_exists(path)) fs::remove(path, ignored);
    return;
  }
  fs::create_directories(path.parent_path(), ignored);
  (void)write_atomic(path, pretty_json_text(to_json(state)) + "\n");
}

// Keeps at most one notice per path: the newer one replaces the older and moves to the end of the
// list.
void add_notice(AgentSyncState& state, SettleNotice notice) {
  std::erase_if(state.settles, [&](const SettleNotice& old) { return old.path == notice.path; });
  state.settles.push_back(std::move(notice));
}

}  // namespace

AgentSyncState load_agent_sync_state(const HomeLayout& home, std::string_view agent_id) {
  const fs::path path = home.agent_sync_state(agent_id);
  if (!platform::path_exists(path)) return {};
  const auto text = platform::read_whole_file(path);
  if (!text.ok()) return {};
  const auto record = parse_json_text(text.value());
  return record ? from_json(*record) : AgentSyncState{};
}

// Updates the held-back pull from the result, then adds the notices whatever the result was. One
// timestamp serves everything recorded by the call.
void record_agent_pull(std::string_view agent_id, const PullReport& report) {
  const HomeLayout home{data_home()};
  AgentSyncState state = load_agent_sync_state(home, agent_id);
  // Kept for the comparison at the end, so a pull that changes nothing, such as UpToDate with no
  // pull held back, does not touch the disk.
  const AgentSyncState before = state;
  const std::string now = now_timestamp();
  switch (report.result) {
    case PullResult::LocalChanges:
      state.held_back = HeldBackPull{now, report.local_changes};
      break;
    case PullResult::UpToDate:
    case PullResult::Pulled:
    case PullResult::RemoteLacksBranch:
      state.held_back.reset();
      break;
    case PullResult::Failed:
    // Neither result replaces or clears an earlier held-back pull, so it stays on record.
    case PullResult::Busy:
      break;
  }
  for (const SettledFile& file : report.settled) {
    add_notice(state, {file.path, SettleSide::KeptHere, "", file.losing_commit, now});
  }
  // Runs after the settled files, so a path in both lists ends with the KeptThere notice.
  for (const ReplacedFile& file : report.replaced) {
    add_notice(state, {file.path, SettleSide::KeptThere, file.kept_machine, file.own_commit, now});
  }
  if (state != before) save(home, agent_id, state);
}

void forget_settles(std::string_view agent_id, const std::vector<std::string>& committed_files) {
  const HomeLayout home{data_home()};
  // Without a record there is nothing to forget, so the load is skipped.
  if (!platform::path_exists(home.agent_sync_state(agent_id))) return;
  AgentSyncState state = load_agent_sync_state(home, agent_id);
  const auto committed = [&](const std::string& path) {
    return std::any_of(committed_files.begin(), committed_files.end(), [&](std::string_view file) {
      // Committed as "./notes.md", a file still matches the notice for "notes.md". Only one
      // leading "./" is removed; the rest must match exactly.
      if (file.starts_with("./")) file.remove_prefix(2);
      return file == path;
    });
  };
  // Only notices go; a held-back pull stays until record_agent_pull clears it. If the last notice
  // goes and nothing is held back, saving removes the file.
  const std::size_t removed = std::erase_if(
      state.settles, [&](const SettleNotice& notice) { return committed(notice.path); });
  if (removed > 0) save(home, agent_id, state);
}

}  // namespace vesk
