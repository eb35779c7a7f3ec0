// The porcelain output of a push of many branches, branch by branch.
#include "common/sync/push_porcelain.h"

#include <optional>

#include "base/text.h"

namespace vesk {
namespace {

constexpr std::string_view HEADS = "refs/heads/";

// git's own width for the status column of a push (twice an abbreviated id, and "..." between).
constexpr std::size_t STATUS_WIDTH = 17;

std::string short_ref(std::string_view ref) {
  if (ref.starts_with(HEADS)) ref.remove_prefix(HEADS.size());
  return std::string(ref);
}

// The line git prints for a refused ref: " ! [rejected]        a-x -> a-x (fetch first)".
std::string status_line(const PushedRef& ref) {
  std::string_view summary = ref.summary;
  std::string status(summary);
  std::string reason;
  if (summary.starts_with('[')) {
    const std::size_t close = summary.find(']');
    if (close != std::string_view::npos) {
      status = std::string(summary.substr(0, close + 1));
      reason = std::string(trim_white_space(summary.substr(close + 1)));
    }
  }
  if (status.size() < STATUS_WIDTH) status.resize(STATUS_WIDTH, ' ');
  std::string line = " ";
  line += ref.flag;
  line += " " + status + " " + short_ref(ref.from) + " -> " + short_ref(ref.to);
  if (!reason.empty()) line += " " + reason;
  return line + "\n";
}

// The refused ref's text as a push of it alone gives it: the remote's lines first, then the
// status table's line, then git's error and hints.
std::string refused_text(const PushedRef& ref, std::string_view destination, std::string_view err) {
  std::string remote_lines;
  std::string closing;
  for (std::string_view line : split_text(err, '\n')) {
    if (line.empty()) continue;
    (line.starts_with("remote:") ? remote_lines : closing) += std::string(line) + "\n";
  }
  std::string text = remote_lines;
  if (!destination.empty()) text += "To " + std::string(destination) + "\n";
  return text + status_line(ref) + closing;
}

}  // namespace

std::vector<PushedRef> parse_push_porcelain(std::string_view out) {
  std::vector<PushedRef> refs;
  for (std::string_view line : split_text(out, '\n')) {
    if (line.size() < 3 || line[1] != '\t') continue;
    const std::size_t tab = line.find('\t', 2);
    if (tab == std::string_view::npos) continue;
    const std::string_view refs_part = line.substr(2, tab - 2);
    const std::size_t colon = refs_part.find(':');
    if (colon == std::string_view::npos) continue;
    refs.push_back({line[0], std::string(refs_part.substr(0, colon)),
                    std::string(refs_part.substr(colon + 1)),
                    std::string(trim_white_space(line.substr(tab + 1)))});
  }
  return refs;
}

std::vector<BranchPush> branch_pushes(const std::vector<std::string>& branches, const GitRun& run) {
  const std::vector<PushedRef> refs = parse_push_porcelain(run.out);
  std::string destination;
  for (std::string_view line : split_text(run.out, '\n')) {
    if (line.starts_with("To ")) {
      destination = std::string(trim_white_space(line.substr(3)));
      break;
    }
  }
  std::vector<BranchPush> pushes;
  for (const std::string& branch : branches) {
    const std::string ref = std::string(HEADS) + branch;
    std::optional<PushedRef> found;
    for (const PushedRef& pushed : refs) {
      if (pushed.to == ref) found = pushed;
    }
    BranchPush push;
    if (!found) {
      if (run.exit_code != 0) push.outcome = make_error(GitError::non_zero(run.err));
    } else if (found->flag == '!') {
      push.outcome = make_error(GitError::non_zero(refused_text(*found, destination, run.err)));
    } else {
      push.remote_had_tip = found->flag == '=';
    }
    pushes.push_back(std::move(push));
  }
  return pushes;
}

}  // namespace vesk
