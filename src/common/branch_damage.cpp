/*
 * Finds agents whose branch git cannot read from the shared seed repository, at two depths. The
 * cheap check lists the tips of the a-* branches, then hands those of the asked agents to one
 * cat-file run and matches the answers to them by position. The other walks a single branch's
 * whole history under the caller's time limit. When git itself fails, the tip check reports no
 * damage, while the walk counts any failure but a timeout as a broken history.
 */
#include "common/branch_damage.h"

#include <map>
#include <string_view>

#include "base/text.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

constexpr std::chrono::seconds LISTING_TIMEOUT{5};

}  // namespace

std::vector<BranchDamage> branches_at_missing_commits(const std::filesystem::path& seed,
                                                      const std::vector<std::string>& agent_ids) {
  std::vector<BranchDamage> damaged;
  if (agent_ids.empty()) return damaged;
  // Names and ids only: git reads no object for them, so a missing one does not fail the list.
  const auto listed = run_git(
      seed, {"for-each-ref", "--format=%(refname:strip=2)%00%(objectname)", "refs/heads/a-*"},
      {.limit = LISTING_TIMEOUT, .no_optional_locks = true});
  if (!listed.ok()) return damaged;
  std::map<std::string, std::string, std::less<>> tips;  // branch -> full id
  for (std::string_view line : split_text(listed.value(), '\n')) {
    const std::vector<std::string_view> fields = split_text(line, '\0');
    if (fields.size() == 2) tips.emplace(std::string(fields[0]), std::string(fields[1]));
  }

  std::vector<std::pair<std::string, std::string>> asked;  // agent id, tip
  std::string input;
  for (const std::string& id : agent_ids) {
    const auto tip = tips.find(agent_branch(id));
    if (tip == tips.end()) continue;
    asked.emplace_back(id, tip->second);
    input += tip->second + "^{commit}\n";
  }
  if (asked.empty()) return damaged;
  // One answer line per asked object, in order: "<id> commit <size>", or "<name> missing".
  const auto checked =
      run_git(seed, {"cat-file", "--batch-check"},
              {.limit = LISTING_TIMEOUT, .input = input, .no_optional_locks = true});
  if (!checked.ok()) return damaged;
  const std::vector<std::string_view> answers = split_text(checked.value(), '\n');
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // Answer i belongs to asked[i]. A line such as "1234abcd commit 231" is a find; a tip left
    // without a line by a short output counts as damaged.
    const bool found = i < answers.size() && answers[i].find(" commit ") != std::string_view::npos;
    if (found) continue;
    const auto& [id, tip] = asked[i];
    damaged.push_back({id, "branch " + agent_branch(id) + " points at commit " + tip +
                               ", which is missing or damaged"});
  }
  return damaged;
}

std::optional<bool> branch_history_whole(const std::filesystem::path& seed,
                                         const std::string& agent_id,
                                         std::chrono::milliseconds limit) {
  const auto walked =
      run_git(seed, {"rev-list", "--objects", "--quiet", agent_branch(agent_id), "--"},
              {.limit = limit, .no_optional_locks = true});
  // Running out of time says nothing about the history, so it is kept apart from false. A branch
  // that does not exist fails the walk and gives false.
  if (!walked.ok() && walked.error().kind == GitErrorKind::Timeout) return std::nullopt;
  return walked.ok();
}

}  // namespace vesk
