// End-to-end tests of vesk against real remotes on 127.0.0.1: smart HTTP with a token, ssh
// with keys, and servers that fail in every way a network can. No secret on a command line,
// in a trace or in a file it does not belong in; nothing prompts, also from a terminal with
// askpass programs set; every failure says what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sync/remote_git.h"
#include "support/build_paths.h"
#include "support/command_line_watch.h"
#include "support/fault_server.h"
#include "support/git_servers.h"
#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Every file below `dir` whose bytes hold `needle`, as paths relative to `dir`.
std::set<std::string> files_holding(const fs::path& dir, std::string_view needle) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    if (read_file(entry.path()).find(needle) != std::string::npos) {
      found.insert(fs::relative(entry.path(), dir).string());
    }
  }
  return found;
}

nlohmann::json settings_of(const VeskUser& user) {
  const std::string text = read_file(user.data_home() / "settings.json");
  return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text)["sync"];
}

// The stored failure reason; empty when there is none.
std::string failure_reason(const VeskUser& user) {
  const nlohmann::json reason = settings_of(user).value("last_failure_reason", nlohmann::json());
  return reason.is_string() ? reason.get<std::string>() : std::string();
}

std::string seed_origin(const VeskUser& user) {
  const fs::path seed = user.data_home() / "psyches" / "tracked" / "seed";
  if (!fs::exists(seed)) return "";
  return git_in(seed, {"config", "--get", "remote.origin.url"}).out;
}

// A program that records every call, set as every askpass a user's session may carry.
struct AskpassTrap {
  TempDir dir;
  fs::path log = dir / "asked";
  Env env() const {
    const fs::path program = dir / "askpass";
    write_file(program, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\necho guess\n");
    fs::permissions(program, fs::perms::owner_all);
    return {{"GIT_ASKPASS", program.string()},
            {"SSH_ASKPASS", program.string()},
            {"SSH_ASKPASS_REQUIRE", "force"},
            {"DISPLAY", ":0"},
            {"GIT_TERMINAL_PROMPT", "1"}};
  }
  bool called() const { return fs::exists(log); }
};

std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs vesk as run_with_env does, but from a pseudo-terminal (`script`), so that vesk and
// what it starts have a controlling terminal to prompt on. Both streams come out as one.
// With `input`, vesk reads it from a pipe, still in the terminal's session.
VeskRun run_on_terminal(const VeskUser& user, const Env& env, const std::vector<std::string>& args,
                        const std::optional<std::string>& input = std::nullopt) {
  std::string line = shell_word(cli_exe_path());
  for (const std::string& arg : args) line += " " + shell_word(arg);
  if (input) line = "printf '%s' " + shell_word(*input) + " | " + line;
  platform::ProcessCommand command = vesk_command(user.home(), "script");
  command.working_dir = user.project();
  for (const auto& entry : env) command.env_set.push_back(entry);
  command.args = {"-qec", line, "/dev/null"};
  command.stdin_mode = platform::StreamMode::Null;
  command.timeout = CLI_TIMEOUT;
  const auto result = platform::run_process(command);
  if (!result.ok()) {
    ADD_FAILURE() << "cannot run script: " << result.error().describe();
    return {};
  }
  return {result.value().status.code.value_or(-1), result.value().out, result.value().err};
}

// Why vesk cannot be run from a pseudo-terminal against the fault servers here; nullopt when
// it can.
std::optional<std::string> no_terminal_reason() {
#ifdef _WIN32
  return "the pseudo-terminal (script) and the fault servers are POSIX only";
#else
  std::error_code ec;
  if (!fs::exists("/usr/bin/script", ec)) return "script (util-linux) is not installed";
  return std::nullopt;
#endif
}

// The lines of the sync log so far.
std::size_t sync_log_lines(const VeskUser& user) {
  const fs::path log = user.data_home() / "sync.log";
  if (!fs::exists(log)) return 0;
  const std::string text = read_file(log);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Where git's traces go: files in the user's home, or git's stderr, which vesk reads (and
// keeps the telling lines of) whenever a step fails.
enum class TracesTo { Files, Stderr };

// One step of the session: who runs what, with what on stdin; whether it leaves its sync to a
// background process, which the step waits for; the exit status it ends with; and what to
// check once it is done.
struct SessionStep {
  const VeskUser* user;
  std::vector<std::string> args;
  std::optional<std::string> input = std::nullopt;
  bool background = false;
  int code = 0;
  std::function<void()> then = {};
};

// A step that left its sync to a background process: its line in the sync log (past the
// `logged` lines there before), then neither of the agent's locks held.
void wait_for_background_sync(const VeskUser& user, std::size_t logged) {
  bool logged_more = false;
  for (int i = 0; i < 400 && !logged_more; ++i) {
    logged_more = sync_log_lines(user) > logged;
    if (!logged_more) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(logged_more) << "the background sync logged nothing";
  EXPECT_TRUE(user.wait_for_background_pull("brisk"));
}

// After a step: nothing it printed holds the token (`forms`: its start, and its Basic
// encoding); the seed's configuration holds the URL without it; no file in the user's home
// but settings.json holds it, and its failure reason does not.
void expect_no_token_after(const VeskUser& user, const VeskRun& run,
                           const std::vector<std::string>& forms) {
  const std::string& token_start = forms.front();
  for (const std::string* text : {&run.out, &run.err}) {
    for (const std::string& form : forms) {
      EXPECT_EQ(text->find(form), std::string::npos) << *text;
    }
  }
  EXPECT_EQ(seed_origin(user).find(token_start), std::string::npos) << seed_origin(user);
  for (const std::string& needle : forms) {
    const std::set<std::string> holding = files_holding(user.home(), needle);
    EXPECT_TRUE(holding.empty() || holding == std::set<std::string>{".zem/settings.json"})
        << needle << " in " << *holding.begin();
  }
  const std::string reason = failure_reason(user);
  EXPECT_EQ(reason.find(token_start), std::string::npos) << reason;
}

class RealRemotesTraced : public ::testing::TestWithParam<TracesTo> {};

// Two machines sync through smart HTTP with a token that holds an apostrophe and an "@",
// running every command of the tool that may touch the remote or the origin. The user's git
// configuration stores every credential it learns, every trace git has is on (unredacted, as
// far as the user can ask), and the command lines of all processes are watched throughout.
// After every command: nothing it printed, no file but settings.json, and not the seed's
// configuration holds the token.
TEST_P(RealRemotesTraced, HttpSyncsWithATokenNoCommandLineTraceOrHelperEverHolds) {
  if (const auto missing = HttpGitServer::missing()) GTEST_SKIP() << *missing;
  const HttpGitServer server;
  ASSERT_TRUE(server.running());
  server.create_repo("team.git");
  const fs::path hook = server.create_repo("frozen.git") / "hooks" / "pre-receive";
  write_file(hook, "#!/bin/sh\necho 'pushes are frozen' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  const std::string token(HttpGitServer::TOKEN);
  // What the token begins with, also where a URL holds it percent-encoded.
  const std::string token_start = token.substr(0, token.find('@'));
  const std::string url = server.url_with_token("team.git");
  const std::string encoded = basic_authorization(url)->substr(6);
  const TracesTo traces = GetParam();

  const VeskUser a;
  const VeskUser b;
  auto env_of = [traces](const VeskUser& user) -> Env {
    write_file(user.home() / ".gitconfig", "[credential]\n\thelper = store\n");
    const auto to = [&](const char* file) {
      return traces == TracesTo::Files ? (user.home() / file).string() : std::string("1");
    };
    return {{"GIT_TRACE", to("trace.log")},
            {"GIT_TRACE_CURL", to("curl.log")},
            {"GIT_TRACE_PACKET", to("packet.log")},
            {"GIT_TRACE_REDACT", "0"}};
  };
  const Env a_env = env_of(a);
  const Env b_env = env_of(b);
  write_file(a.home() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids": ["brisk"]})");
  const auto note = [](const VeskUser& user, const std::string& text) {
    return [&user, text] { write_file(user.worktree("brisk") / "notes.md", text); };
  };
  const auto commit = [](std::string message, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"commit", "--agent", "brisk", "-m", std::move(message)};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("notes.md");
    return args;
  };
  // A step that writes the note first.
  const std::vector<std::pair<std::function<void()>, SessionStep>> steps = {
      {{}, {&a, {"sync", "enable", "--remote", url}}},
      {{}, {&a, {"worktree", "--agent", "brisk"}}},
      {note(a, "first\n"), {&a, commit("first")}},
      {{}, {&a, {"sync", "now"}}},
      {{}, {&a, {"status", "--json"}}},
      {{}, {&a, {"sync", "status", "--json"}}},
      {{}, {&a, {"doctor"}}},
      {{}, {&b, {"sync", "enable", "--remote", url}}},
      {{}, {&b, {"sync", "now", "--agent", "brisk"}}},
      {note(b, "first\nfrom b\n"), {&b, commit("from b")}},
      {
          {},
          {&a, {"sync", "now"}},
      },
      {{}, {&a, {"log", "--sync"}}},
      {{}, {&a, {"sync-pull", "--agent", "brisk", "--now"}}},
      {{}, {&a, {"sync-pull-async", "--agent", "brisk"}, std::nullopt, true}},
      {{}, {&a, {"hook-prompt"}, R"({"hook_event_name":"UserPromptSubmit","prompt":"hi"})", true}},
      {note(a, "first\nfrom b\nthird\n"), {&a, commit("third", {"--background"}), {}, true}},
      {{}, {&a, {"sync", "hook-commits", "background"}}},
      {note(a, "first\nfrom b\nthird\nfourth\n"), {&a, commit("fourth", {"--hook"}), {}, true}},
      {{},
       {&a,
        {"restore", "--agent", "brisk", "--from", "HEAD~1", "notes.md"},
        std::nullopt,
        false,
        0,
        [&] {
          EXPECT_EQ(git_ok(a.worktree("brisk"), {"show", "HEAD~1:notes.md"}),
                    "first\nfrom b\nthird\nfourth");
          EXPECT_EQ(read_file(a.worktree("brisk") / "notes.md"), "first\nfrom b\nthird\n");
        }}},
      {{}, {&a, {"sync", "disable"}}},
      {{}, {&a, {"sync", "enable"}}},
      {{}, {&a, {"worktree", "--agent", "calm"}}},
      {{}, {&a, {"log", "--agent", "brisk"}}},
      {{}, {&a, {"migrate"}}},
      {{},
       {&b,
        {"sync-pull", "--agent", "brisk", "--now"},
        std::nullopt,
        false,
        0,
        [&] { EXPECT_EQ(read_file(b.worktree("brisk") / "notes.md"), "first\nfrom b\nthird\n"); }}},
      {{}, {&b, {"forget", "--agent", "brisk", "--delete-remote-branch"}}},
      // A remote that is not there: each step fails, and vesk shows and keeps git's words.
      {{}, {&a, {"sync", "enable", "--remote", server.url_with_token("gone.git")}}},
      {{}, {&a, {"sync", "now"}, std::nullopt, false, 1}},
      {{}, {&a, {"status"}}},
      // A remote whose hook refuses every push: git's words, and its traces, come back.
      {{}, {&a, {"sync", "enable", "--remote", server.url_with_token("frozen.git")}}},
      {note(a, "refused\n"), {&a, commit("refused")}},
      {{}, {&a, {"log", "--sync"}}},
  };
  CommandLineWatch watch(token, "sync enable --remote ");
  for (const auto& [before, step] : steps) {
    const VeskUser& user = *step.user;
    std::string what = user.home() == a.home() ? "a:" : "b:";
    for (const std::string& arg : step.args) what += " " + arg;
    SCOPED_TRACE(what);
    if (before) before();
    const std::size_t logged = sync_log_lines(user);
    const VeskRun run = user.run_with_env(&user == &a ? a_env : b_env, step.args, step.input);
    EXPECT_EQ(run.code, step.code) << run.out << run.err;
    if (step.background) wait_for_background_sync(user, logged);
    expect_no_token_after(user, run, {token_start, encoded});
    if (step.then) step.then();
  }
  watch.stop();
  EXPECT_EQ(seed_origin(a), server.url("frozen.git"));
  EXPECT_EQ(seed_origin(b), server.url("team.git"));
  // The refusal git reported, traces and all, is kept as its telling lines.
  const std::string reason = failure_reason(a);
  EXPECT_NE(reason.find("remote: pushes are frozen"), std::string::npos) << reason;
  EXPECT_LT(reason.size(), 4096u) << reason;

  EXPECT_TRUE(watch.hits().empty()) << watch.hits().front();
  bool saw_transport = false;
  for (const std::string& line : watch.git_command_lines()) {
    saw_transport = saw_transport || line.find("remote-http") != std::string::npos;
  }
  EXPECT_TRUE(saw_transport) << watch.rounds() << " rounds saw no git-remote-http";
  for (const VeskUser* user : {&a, &b}) {
    if (traces == TracesTo::Files) {
      EXPECT_NE(read_file(user->home() / "curl.log").find("Authorization: Basic <redacted>"),
                std::string::npos);
    }
    EXPECT_FALSE(fs::exists(user->home() / ".git-credentials"));
    // The one place the token must be: the owner-only settings.
    EXPECT_EQ(files_holding(user->home(), token), std::set<std::string>{".zem/settings.json"});
    EXPECT_EQ(fs::status(user->data_home() / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, RealRemotesTraced,
                         ::testing::Values(TracesTo::Files, TracesTo::Stderr),
                         [](const ::testing::TestParamInfo<TracesTo>& info) {
                           return info.param == TracesTo::Files ? "ToFiles" : "ToGitsStderr";
                         });

struct FailureCase {
  std::string name;
  std::string words;        // in what the commit printed
  std::string stored_kind;  // the stored reason's first word
  bool push_tried = true;
};

// One fresh user per case: sync enabled against the failing remote (its probe fails and
// warns), then a commit from a terminal, with askpass programs set.
// With `server`, the commit must reach it exactly once: its fetch, and no push after it.
void expect_commit_fails_in_words(const std::string& url, const FailureCase& c,
                                  const std::function<void()>& after_enable = {},
                                  const FaultServer* server = nullptr) {
  SCOPED_TRACE(c.name);
  const VeskUser user;
  const AskpassTrap trap;
  const VeskRun enabled = user.run_with_env(trap.env(), {"sync", "enable", "--remote", url});
  EXPECT_EQ(enabled.code, 0) << enabled.err;
  if (after_enable) after_enable();
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "note\n");
  const int connections_before = server ? server->connections() : 0;
  const VeskRun commit =
      run_on_terminal(user, trap.env(), {"commit", "--agent", "brisk", "-m", "n", "notes.md"});
  EXPECT_EQ(commit.code, 0) << commit.out;
  if (server) {
    EXPECT_EQ(server->connections() - connections_before, 1);
  }
  EXPECT_NE(commit.out.find(c.words), std::string::npos) << commit.out;
  // git's own prompts begin a line; its error after a refused prompt does not.
  for (const char* prompt : {"\nUsername for", "\nPassword for"}) {
    EXPECT_EQ(("\n" + commit.out).find(prompt), std::string::npos) << commit.out;
  }
  EXPECT_FALSE(trap.called()) << read_file(trap.log);
  const nlohmann::json sync = settings_of(user);
  const std::string reason = sync.value("last_failure_reason", std::string());
  EXPECT_EQ(reason.substr(0, reason.find(':')), c.stored_kind) << reason;
  const std::string log = read_file(user.data_home() / "sync.log");
  EXPECT_EQ(log.find(" brisk push ") != std::string::npos, c.push_tried) << log;
}

TEST(RealRemotes, EveryHttpFailureSaysWhatHappenedAndNothingPrompts) {
  if (const auto missing = HttpGitServer::missing()) GTEST_SKIP() << *missing;
  if (const auto why = no_terminal_reason()) GTEST_SKIP() << *why;
  const HttpGitServer server;
  ASSERT_TRUE(server.running());
  server.create_repo("team-404.git");
  // A wrong token for a repository whose name holds 404 is an authentication failure.
  expect_commit_fails_in_words(server.url_with_token("team-404.git", "wrong"),
                               {"wrong token",
                                "authentication failed: fatal: could not read "
                                "Username",
                                "nonzero"});
  // A repository that goes away switches sync off as a missing remote.
  const fs::path revoked = server.create_repo("revoked.git");
  expect_commit_fails_in_words(server.url_with_token("revoked.git"),
                               {"revoked", "repository", "remote-404"},
                               [&] { fs::remove_all(revoked); });

  const std::vector<std::pair<int, FailureCase>> statuses = {
      {403, {"403", "not found or no access: fatal: unable to access", "nonzero"}},
      {429, {"429", "the remote is limiting requests", "nonzero"}},
      {500, {"500", "the remote's server failed", "nonzero"}},
      {401, {"401", "authentication failed", "nonzero"}},
  };
  for (const auto& [status, c] : statuses) {
    const FaultServer fault(FaultServer::Behaviour::Status, status);
    ASSERT_TRUE(fault.listening());
    expect_commit_fails_in_words(fault.url(), c);
    EXPECT_GT(fault.connections(), 0);
  }
  const FaultServer closing(FaultServer::Behaviour::Close);
  expect_commit_fails_in_words(closing.url(),
                               {"close", "no answer from the remote", "nonzero", false});
}

TEST(RealRemotes, AServerThatNeverAnswersIsAskedOnceAndNotAgainForThePush) {
  if (const auto why = no_terminal_reason()) GTEST_SKIP() << *why;
  const FaultServer hanging(FaultServer::Behaviour::Hang);
  ASSERT_TRUE(hanging.listening());
  expect_commit_fails_in_words(
      hanging.url(), {"hang", "no answer from the remote", "nonzero", false}, {}, &hanging);
}

TEST(RealRemotes, ATricklingServerCountsAsNoAnswerAndIsNotAskedForThePush) {
  if (const auto why = no_terminal_reason()) GTEST_SKIP() << *why;
  const FaultServer trickling(FaultServer::Behaviour::Trickle);
  ASSERT_TRUE(trickling.listening());
  // A byte now and then is less than a byte a second: it counts as no answer.
  expect_commit_fails_in_words(
      trickling.url(), {"trickle", "no answer from the remote", "nonzero", false}, {}, &trickling);
}

// Over ssh with the user's own ssh command in their git configuration: a good key syncs;
// every refusal fails at once, in its own words, from a terminal with askpass set.
TEST(RealRemotes, SshSyncsAndEachRefusalFailsAtOnceInItsOwnWords) {
  if (const auto missing = SshGitServer::missing()) GTEST_SKIP() << *missing;
  if (const auto why = no_terminal_reason()) GTEST_SKIP() << *why;
  const SshGitServer server;
  ASSERT_TRUE(server.running());
  const fs::path repo = server.create_repo("team.git");
  auto configure = [&](const VeskUser& user, const fs::path& key, const fs::path& known) {
    write_file(user.home() / ".gitconfig",
               "[core]\n\tsshCommand = " + server.ssh_command(key, known) + "\n");
  };
  {
    const VeskUser user;
    configure(user, server.key(), server.known_hosts());
    ASSERT_EQ(user.run({"sync", "enable", "--remote", server.url(repo)}).code, 0);
    ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(user.worktree("brisk") / "notes.md", "over ssh\n");
    const VeskRun commit = user.run({"commit", "--agent", "brisk", "-m", "n", "notes.md"});
    EXPECT_NE(commit.out.find("pushed"), std::string::npos) << commit.out << commit.err;
    EXPECT_EQ(git_ok(repo, {"show", "a-brisk:notes.md"}), "over ssh");
  }
  struct SshCase {
    std::string name;
    fs::path key;
    fs::path known_hosts;
    std::string login;
    std::string words;
    std::string line;
  };
  const std::vector<SshCase> cases = {
      {"unknown host key", server.key(), server.no_known_hosts(), server.user(),
       "the server's host key is unknown or has changed", "Host key verification failed."},
      {"changed host key", server.key(), server.changed_known_hosts(), server.user(),
       "the server's host key is unknown or has changed", "Host key verification failed."},
      {"passphrase key", server.passphrase_key(), server.known_hosts(), server.user(),
       "authentication failed", "Permission denied (publickey)"},
      {"unknown key", server.unknown_key(), server.known_hosts(), server.user(),
       "authentication failed", "Permission denied (publickey)"},
      {"wrong user", server.key(), server.known_hosts(), "vesk-nobody", "authentication failed",
       "Permission denied (publickey)"},
  };
  for (const SshCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VeskUser user;
    const AskpassTrap trap;
    configure(user, c.key, c.known_hosts);
    ASSERT_EQ(user.run({"sync", "enable", "--remote", server.url(repo, c.login)}).code, 0);
    ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(user.worktree("brisk") / "notes.md", "note\n");
    const VeskRun commit =
        run_on_terminal(user, trap.env(), {"commit", "--agent", "brisk", "-m", "n", "notes.md"});
    EXPECT_NE(commit.out.find(c.words + ": "), std::string::npos) << commit.out;
    EXPECT_NE(commit.out.find(c.line), std::string::npos) << commit.out;
    EXPECT_EQ(commit.out.find("passphrase for"), std::string::npos) << commit.out;
    EXPECT_EQ(commit.out.find("(yes/no"), std::string::npos) << commit.out;
    EXPECT_FALSE(trap.called()) << read_file(trap.log);
    const std::string reason = settings_of(user).value("last_failure_reason", std::string());
    EXPECT_NE(reason.find(c.line), std::string::npos) << reason;
    EXPECT_EQ(read_file(user.data_home() / "sync.log").find("timeout"), std::string::npos);
  }
}

// The prompt hook, run from a terminal with askpass programs set, starts its background pull
// against a remote that refuses: nobody is asked, and the pull's failure is logged with the
// line that says why (a failed fetch is logged, not counted).
TEST(RealRemotes, ThePromptHooksBackgroundPullAsksNobodyAndKeepsTheLineThatSaysWhy) {
  if (const auto missing = HttpGitServer::missing()) GTEST_SKIP() << *missing;
  if (const auto missing = SshGitServer::missing()) GTEST_SKIP() << *missing;
  if (const auto why = no_terminal_reason()) GTEST_SKIP() << *why;
  const HttpGitServer http;
  ASSERT_TRUE(http.running());
  http.create_repo("team.git");
  const SshGitServer ssh;
  ASSERT_TRUE(ssh.running());
  const fs::path repo = ssh.create_repo("team.git");
  struct HookCase {
    std::string name;
    std::string url;
    std::string ssh_command;  // the user's core.sshCommand, if any
    std::string line;         // in the log and the stored reason
  };
  const std::vector<HookCase> cases = {
      {"wrong token", http.url_with_token("team.git", "wrong"), "", "could not read Username"},
      {"unknown host key", ssh.url(repo), ssh.ssh_command(ssh.key(), ssh.no_known_hosts()),
       "Host key verification failed."},
      {"passphrase key", ssh.url(repo), ssh.ssh_command(ssh.passphrase_key(), ssh.known_hosts()),
       "Permission denied (publickey)"},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VeskUser user;
    const AskpassTrap trap;
    if (!c.ssh_command.empty()) {
      write_file(user.home() / ".gitconfig", "[core]\n\tsshCommand = " + c.ssh_command + "\n");
    }
    write_file(user.home() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids": ["brisk"]})");
    ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
    ASSERT_EQ(user.run_with_env(trap.env(), {"sync", "enable", "--remote", c.url}).code, 0);

    const VeskRun hook = run_on_terminal(user, trap.env(), {"hook-prompt"},
                                         R"({"hook_event_name":"UserPromptSubmit"})");
    EXPECT_EQ(hook.out, "");
    EXPECT_EQ(hook.code, 0) << hook.out;
    const fs::path log = user.data_home() / "sync.log";
    bool logged = false;
    for (int i = 0; i < 400 && !logged; ++i) {
      logged = fs::exists(log) && read_file(log).find(" brisk pull ") != std::string::npos;
      if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(logged) << "the background pull logged nothing";
    EXPECT_TRUE(user.wait_for_background_pull("brisk"));
    EXPECT_NE(read_file(log).find(c.line), std::string::npos) << read_file(log);
    const VeskRun shown = user.run({"log", "--sync"});
    EXPECT_NE(shown.out.find(" brisk pull nonzero "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(c.line), std::string::npos) << shown.out;
    EXPECT_EQ(read_file(log).find("timeout"), std::string::npos) << read_file(log);
    EXPECT_FALSE(trap.called()) << read_file(trap.log);
  }
}

// The hook prints six times what the runner keeps of a stream: a runner without the cap
// would store all of it, one that stopped reading would block git before its verdict.
TEST(RealRemotes, AHookPrintingFarPastTheOutputCapLeavesTheSettingsSmall) {
  if (const auto missing = HttpGitServer::missing()) GTEST_SKIP() << *missing;
  const HttpGitServer server;
  ASSERT_TRUE(server.running());
  const fs::path repo = server.create_repo("team.git");
  const fs::path hook = repo / "hooks" / "pre-receive";
  const std::size_t printed = 3 * REMOTE_OUTPUT_CAP;
  write_file(hook, "#!/bin/sh\nyes 'the hook goes on and on' | head -c " + std::to_string(printed) +
                       " >&2\necho 'pushes are frozen' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", server.url_with_token("team.git")}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "note\n");
  // Three times the cap of the hook's text crosses HTTP and is read: on a loaded machine, under
  // a sanitizer, that takes longer than an ordinary command is given.
  const VeskRun commit = user.run_with_env(
      {}, {"commit", "--agent", "brisk", "-m", "n", "notes.md"}, std::nullopt, 4 * CLI_TIMEOUT);
  EXPECT_NE(commit.err.find("push rejected: refused by the remote: remote: the hook goes on"),
            std::string::npos)
      << commit.err.substr(0, 2000);
  EXPECT_LT(commit.out.size() + commit.err.size(), 8192u);
  EXPECT_LT(fs::file_size(user.data_home() / "settings.json"), 16384u);
  EXPECT_LT(fs::file_size(user.data_home() / "sync.log"), 8192u);
  // git's verdict comes after the hook's last byte: all of it was read.
  const std::string reason = settings_of(user).value("last_failure_reason", std::string());
  EXPECT_NE(reason.find("! [remote rejected] a-brisk -> a-brisk"), std::string::npos) << reason;
}

}  // namespace
}  // namespace vesk::test
