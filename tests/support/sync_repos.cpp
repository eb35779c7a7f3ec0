// Real repositories for the sync tests and a call-recording fake git.
#include "support/sync_repos.h"

#include <sstream>

#include "vesk/path_text.h"

namespace vesk::test {
namespace {

std::vector<std::string> recording_steps(const fs::path& log, RecordingGit::Then then,
                                         std::string_view log_env) {
  std::vector<std::string> steps;
  if (log_env.empty()) {
    steps = {"log-call", path_text_lossy(log)};
  } else {
    steps = {"log-call-env", path_text_lossy(log), std::string(log_env)};
  }
  if (then == RecordingGit::Then::RunRealGit) {
    steps.insert(steps.end(), {"run", FakeGit::real_git()});
  } else {
    steps.insert(steps.end(), {"exit", "1"});
  }
  return steps;
}

}  // namespace

// Identity and both dates are fixed, so while this is held, commits with the same tree, parents
// and message get the same id in every repository.
ScopedGitIsolation::ScopedGitIsolation()
    : author_name_("GIT_AUTHOR_NAME", TEST_GIT_NAME),
      author_email_("GIT_AUTHOR_EMAIL", TEST_GIT_EMAIL),
      committer_name_("GIT_COMMITTER_NAME", TEST_GIT_NAME),
      committer_email_("GIT_COMMITTER_EMAIL", TEST_GIT_EMAIL),
      author_date_("GIT_AUTHOR_DATE", "2025-03-04T05:06:07Z"),
      committer_date_("GIT_COMMITTER_DATE", "2025-03-04T05:06:07Z") {}

RepoDir::RepoDir() {
  // Draws directories until the path has no "404" in it. A rejected one still exists while its
  // successor is made, because the assignment destroys it only afterwards.
  do {
    dir_ = std::make_unique<TempDir>();
  } while (dir_->path().string().find("404") != std::string::npos);
}

fs::path make_bare_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "--bare", "-b", "main"});
  return dir;
}

// Makes a bare repository whose main holds one parentless commit without files. It is built from
// plumbing commands because a bare repository has no working tree to commit from.
fs::path make_root_repo(const fs::path& dir) {
  make_bare_repo(dir);
  // The empty tree is known to every repository without being stored.
  const std::string root =
      git_ok(dir, {"commit-tree", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "-m", "root"});
  git_ok(dir, {"update-ref", "refs/heads/main", root});
  return dir;
}

fs::path make_agent_worktree(const fs::path& base, const fs::path& root_repo, std::string_view name,
                             std::string_view branch) {
  fs::create_directories(base);
  const fs::path seed = base / "seed";
  // The seed is made once per `base` and shared by its later worktrees, so `root_repo` is read
  // only by the first call and later changes to it are not fetched.
  if (!fs::exists(seed)) {
    // Fetched rather than cloned, so that the seed (and its worktrees) has no remote at all.
    make_bare_repo(seed);
    // The refspec creates a local main in the seed, which the new branch below starts from.
    git_ok(seed, {"fetch", "-q", path_text_lossy(root_repo), "main:main"});
  }
  fs::path worktree = base / "agents" / name;
  // Uses -b, so `branch` must not exist in the seed yet: two agents under one base need different
  // branches.
  git_ok(seed,
         {"worktree", "add", "-q", path_text_lossy(worktree), "-b", std::string(branch), "main"});
  return worktree;
}

void commit_file(const fs::path& worktree, std::string_view name, std::string_view contents,
                 std::string_view message) {
  write_file(worktree / name, contents);
  // The "--" keeps a file name that starts with a dash from being read as an option.
  git_ok(worktree, {"add", "--", std::string(name)});
  git_ok(worktree, {"commit", "-q", "-m", std::string(message)});
}

RecordingGit::RecordingGit(Then then, std::string_view log_env)
    : git_("git", recording_steps(log_dir_.path() / "calls.log", then, log_env)) {}

std::vector<std::string> RecordingGit::calls() const {
  std::vector<std::string> lines;
  std::istringstream log(read_file(log_dir_.path() / "calls.log"));
  std::string line;
  while (std::getline(log, line)) lines.push_back(line);
  return lines;
}

}  // namespace vesk::test
