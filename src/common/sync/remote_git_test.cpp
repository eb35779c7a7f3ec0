// Tests of the one door to the remote: the commands it builds, and what real git does with
// them against real servers on 127.0.0.1.
#include "common/sync/remote_git.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/git_shell.h"
#include "platform/process.h"
#include "support/command_line_watch.h"
#include "support/git_servers.h"
#include "support/stand_in_program.h"
#include "support/sync_repos.h"
#include "support/test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Verb = RemoteRequest::Verb;

std::map<std::string, std::string> as_map(
    const std::vector<std::pair<std::string, std::string>>& v) {
  return std::map<std::string, std::string>(v.begin(), v.end());
}

TEST(RemoteGitCommand, EachVerbNamesTheRemoteWithoutCredentials) {
  const std::string url = "https://vesk:to'k@en@host/x.git";
  struct Case {
    RemoteRequest request;
    GitArgs args;
  };
  const Case cases[] = {
      {{Verb::Fetch, "a-brisk"}, {"fetch", "origin", "a-brisk"}},
      {{Verb::Push, "a-brisk"}, {"push", "origin", "a-brisk"}},
      {{Verb::ListHeads, ""}, {"ls-remote", "--heads", "--", "https://host/x.git"}},
      {{Verb::ListHeads, "a-brisk"},
       {"ls-remote", "--heads", "--", "https://host/x.git", "refs/heads/a-brisk"}},
      {{Verb::DeleteBranch, "a-brisk"},
       {"push", "--delete", "--", "https://host/x.git", "a-brisk"}},
  };
  for (const Case& c : cases) {
    const RemoteGitCommand command =
        remote_git_command(fs::path("/w"), url, c.request, std::chrono::seconds{5}, {});
    EXPECT_EQ(command.args, c.args);
    for (const std::string& arg : command.args) EXPECT_EQ(arg.find("to'k"), std::string::npos);
  }
}

TEST(RemoteGitCommand, CredentialsTravelAsAnAuthorizationHeaderInTheEnvironmentConfiguration) {
  const RemoteGitCommand command =
      remote_git_command(std::nullopt, "https://vesk:to'k@en@host/x.git", {Verb::ListHeads, ""},
                         std::chrono::seconds{5}, {});
  const auto config = as_map(command.options.config);
  // base64 of "vesk:to'k@en".
  EXPECT_EQ(config.at("http.https://host/x.git.extraHeader"),
            "Authorization: Basic dmVzazp0bydrQGVu");
  EXPECT_EQ(config.at("credential.helper"), "");
  EXPECT_EQ(config.at("protocol.ext.allow"), "never");
  for (const auto& [name, value] : command.options.config) {
    EXPECT_EQ(name.find("insteadOf"), std::string::npos) << name;
    EXPECT_EQ(name.find("to'k"), std::string::npos) << name;
  }

  const RemoteGitCommand plain = remote_git_command(
      std::nullopt, "https://host/x.git", {Verb::ListHeads, ""}, std::chrono::seconds{5}, {});
  EXPECT_EQ(as_map(plain.options.config).count("credential.helper"), 0u);
  EXPECT_EQ(as_map(plain.options.config).count("http.https://host/x.git.extraHeader"), 0u);
}

TEST(RemoteGitCommand, BasicAuthorizationDecodesPercentEscapesAsGitWould) {
  EXPECT_EQ(basic_authorization("http://u%40x:p%3Aw@h/r"), "Basic dUB4OnA6dw==");  // u@x:p:w
  EXPECT_EQ(basic_authorization("https://TOKEN@h/r"), "Basic VE9LRU46");           // TOKEN:
  EXPECT_EQ(basic_authorization("https://h/r"), std::nullopt);
  EXPECT_EQ(basic_authorization("ssh://git:pw@h/r"), std::nullopt);
  EXPECT_EQ(basic_authorization("/srv/a@b.git"), std::nullopt);
}

TEST(RemoteGitCommand, NothingMayPromptAndTheUsersSshCommandGoesIntoBatchMode) {
  struct Case {
    std::optional<std::string> user_command;
    std::string ssh_command;
  };
  const Case cases[] = {
      {std::nullopt, "ssh -o BatchMode=yes -o ConnectTimeout=10"},
      {"ssh -i ~/.ssh/work -p 2222",
       "ssh -i ~/.ssh/work -p 2222 -o BatchMode=yes -o ConnectTimeout=10"},
      {"'/opt/my ssh/bin/ssh' -F cfg",
       "'/opt/my ssh/bin/ssh' -F cfg -o BatchMode=yes -o ConnectTimeout=10"},
      {"C:/Tools/SSH.EXE", "C:/Tools/SSH.EXE -o BatchMode=yes -o ConnectTimeout=10"},
      // plink takes no -o: its command is kept as it is.
      {"plink -batch", "plink -batch"},
  };
  for (const Case& c : cases) {
    const RemoteGitCommand command =
        remote_git_command(fs::path("/w"), "git@host:x.git", {Verb::Fetch, "a-x"},
                           std::chrono::seconds{30}, {std::nullopt, c.user_command});
    const auto env = as_map(command.options.env);
    EXPECT_EQ(env.at("GIT_SSH_COMMAND"), c.ssh_command);
    EXPECT_EQ(env.at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(env.at("GIT_ASKPASS"), "");
    EXPECT_EQ(env.at("SSH_ASKPASS"), "");
    EXPECT_EQ(env.at("SSH_ASKPASS_REQUIRE"), "never");
    EXPECT_EQ(env.at("GCM_INTERACTIVE"), "never");
    EXPECT_EQ(env.at("GIT_TRACE_REDACT"), "1");
  }
  // Only ssh remotes get an ssh command.
  const RemoteGitCommand http = remote_git_command(std::nullopt, "https://h/x", {Verb::Push, "a"},
                                                   std::chrono::seconds{30}, {});
  EXPECT_EQ(as_map(http.options.env).count("GIT_SSH_COMMAND"), 0u);
}

TEST(RemoteGitCommand, TheCallersAllowListLosesExt) {
  const RemoteGitCommand listed =
      remote_git_command(std::nullopt, "/srv/remote.git", {Verb::ListHeads, ""},
                         std::chrono::seconds{5}, {std::string("ext:file::ssh"), std::nullopt});
  EXPECT_EQ(as_map(listed.options.env).at("GIT_ALLOW_PROTOCOL"), "file:ssh");
  EXPECT_EQ(as_map(remote_git_command(std::nullopt, "/srv/r", {Verb::ListHeads, ""},
                                      std::chrono::seconds{5}, {std::string("ext"), std::nullopt})
                       .options.env)
                .at("GIT_ALLOW_PROTOCOL"),
            "none");
  EXPECT_EQ(listed.options.output_cap, REMOTE_OUTPUT_CAP);
}

TEST(RemoteGitCommand, OnlyAPushToALocalRemoteNamesItsReceivePack) {
  if (!git_shell_runs_any_command()) {
    GTEST_SKIP() << "git's shell here runs only git's own programs: the remote's hooks run";
  }
  const std::string pinned =
      "--receive-pack=git -c core.hooksPath=" + std::string(platform::null_device()) +
      " receive-pack";
  const struct {
    const char* url;
    RemoteRequest request;
    GitArgs args;
  } cases[] = {
      {"/srv/r.git", {Verb::Push, "a-x"}, {"push", pinned, "origin", "a-x"}},
      {"file:///srv/r.git",
       {Verb::DeleteBranch, "a-x"},
       {"push", pinned, "--delete", "--", "file:///srv/r.git", "a-x"}},
      {"/srv/r.git", {Verb::Fetch, "a-x"}, {"fetch", "origin", "a-x"}},
      {"https://h/x.git", {Verb::Push, "a-x"}, {"push", "origin", "a-x"}},
      {"ssh://git@h/x.git", {Verb::Push, "a-x"}, {"push", "origin", "a-x"}},
      // No URL stored: git's origin decides, whatever it is.
      {"", {Verb::Push, "a-x"}, {"push", "origin", "a-x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        remote_git_command(fs::path("/w"), c.url, c.request, std::chrono::seconds{5}, {}).args,
        c.args)
        << c.url;
  }
}

// A remote on a local path runs its receive-pack as this user, in this environment: none of
// its hooks (which whoever can write that repository put there) runs, for a push or a delete.
TEST(RemoteGit, APushToALocalRemoteRunsNoneOfItsHooks) {
  if (!git_shell_runs_any_command()) {
    GTEST_SKIP() << "git's shell here runs only git's own programs: the remote's hooks run";
  }
  const test::ScopedGitIsolation isolation;
  const test::RepoDir dir;
  const fs::path remote = test::make_bare_repo(dir / "remote.git");
  const fs::path ran = dir / "hook-ran";
  for (const char* hook : {"pre-receive", "update", "post-receive", "post-update",
                           "reference-transaction", "pre-push"}) {
    test::install_stand_in(remote / "hooks" / hook, {"touch", ran.string(), "exit", "1"});
  }
  const fs::path work = dir / "work";
  test::git_ok(dir.path(), {"init", "-q", "-b", "a-brisk", work.string()});
  test::commit_file(work, "notes.md", "note\n", "add notes");
  test::git_ok(work, {"remote", "add", "origin", remote.string()});

  const auto pushed =
      run_remote_git(work, remote.string(), {Verb::Push, "a-brisk"}, std::chrono::seconds{30});
  ASSERT_TRUE(pushed.ok()) << pushed.error().debug();
  EXPECT_EQ(test::git_ok(remote, {"rev-parse", "a-brisk"}),
            test::git_ok(work, {"rev-parse", "HEAD"}));
  const auto deleted = run_remote_git(work, remote.string(), {Verb::DeleteBranch, "a-brisk"},
                                      std::chrono::seconds{30});
  ASSERT_TRUE(deleted.ok()) << deleted.error().debug();
  EXPECT_EQ(test::git_in(remote, {"rev-parse", "--verify", "-q", "a-brisk"}).exit_code, 1);
  EXPECT_FALSE(fs::exists(ran));
}

TEST(RemoteTransport, ReadsUrlsAsGitDoes) {
  const std::pair<const char*, RemoteTransport> cases[] = {
      {"/srv/r.git", RemoteTransport::LocalPath},
      {"./a:b", RemoteTransport::LocalPath},
      {"C:\\r.git", RemoteTransport::LocalPath},
      {"file:///srv/r.git", RemoteTransport::LocalPath},
      {"https://h/r", RemoteTransport::Http},
      {"HTTP://h/r", RemoteTransport::Http},
      {"ssh://git@h/r", RemoteTransport::Ssh},
      {"git+ssh://h/r", RemoteTransport::Ssh},
      {"git@github.com:o/r.git", RemoteTransport::Ssh},
      {"git://h/r", RemoteTransport::Other},
      {"ext::sh -c x", RemoteTransport::Other},
  };
  for (const auto& [url, transport] : cases) EXPECT_EQ(remote_transport(url), transport) << url;
}

TEST(RemoteGit, ForgetStoredCredentialsStripsEveryRemoteUrlThatHoldsThem) {
  const test::ScopedGitIsolation isolation;
  const test::RepoDir dir;
  test::git_ok(dir.path(), {"init", "-q"});
  test::git_ok(dir.path(), {"remote", "add", "origin", "https://u:p'q@h/x.git"});
  test::git_ok(dir.path(), {"remote", "add", "mirror", "ssh://git:pw@h/x.git"});
  test::git_ok(dir.path(), {"remote", "add", "plain", "https://h/y.git"});
  forget_stored_credentials(dir.path());
  EXPECT_EQ(test::git_ok(dir.path(), {"config", "remote.origin.url"}), "https://h/x.git");
  EXPECT_EQ(test::git_ok(dir.path(), {"config", "remote.mirror.url"}), "ssh://git@h/x.git");
  EXPECT_EQ(test::git_ok(dir.path(), {"config", "remote.plain.url"}), "https://h/y.git");
}

// Against smart HTTP with Basic auth: the token reaches the server, and no command line, no
// trace and no credential helper ever holds it.
TEST(RemoteGit, AHttpTokenReachesTheServerAndNoCommandLineOrTraceHoldsIt) {
  if (const auto missing = test::HttpGitServer::missing()) GTEST_SKIP() << *missing;
  const test::ScopedGitIsolation isolation;
  const test::HttpGitServer server;
  ASSERT_TRUE(server.running());
  const fs::path repo = server.create_repo("team.git");
  const test::RepoDir dir;
  const fs::path root = test::make_root_repo(dir / "root.git");
  const fs::path work = test::make_agent_worktree(dir / "one", root, "one", "a-x");
  test::git_ok(work, {"remote", "add", "origin", server.url("team.git")});
  test::commit_file(work, "notes.md", "one\n", "one");

  // The user's own configuration stores every credential git learns, and traces go to files.
  const fs::path traces = dir / "traces";
  fs::create_directories(traces);
  const fs::path store = dir / "git-credentials";
  test::write_file(dir / "user.gitconfig",
                   "[credential]\n\thelper = store --file " + store.string() + "\n");
  const test::ScopedEnv global("GIT_CONFIG_GLOBAL", (dir / "user.gitconfig").string());
  const test::ScopedEnv trace("GIT_TRACE", (traces / "trace").string());
  const test::ScopedEnv curl("GIT_TRACE_CURL", (traces / "curl").string());
  const test::ScopedEnv packet("GIT_TRACE_PACKET", (traces / "packet").string());
  const test::ScopedEnv redact("GIT_TRACE_REDACT", "0");

  const std::string token(test::HttpGitServer::TOKEN);
  // The tool's tests beside this one type the token into `vesk sync enable`.
  test::CommandLineWatch watch(token, "sync enable --remote ");
  const std::string url = server.url_with_token("team.git");
  const auto pushed = run_remote_git(work, url, {Verb::Push, "a-x"}, std::chrono::seconds{30});
  ASSERT_TRUE(pushed.ok()) << pushed.error().debug();
  const auto fetched = run_remote_git(work, url, {Verb::Fetch, "a-x"}, std::chrono::seconds{30});
  ASSERT_TRUE(fetched.ok()) << fetched.error().debug();
  const auto listed =
      run_remote_git(std::nullopt, url, {Verb::ListHeads, "a-x"}, std::chrono::seconds{30});
  ASSERT_TRUE(listed.ok()) << listed.error().debug();
  EXPECT_NE(listed.value().find("refs/heads/a-x"), std::string::npos);
  watch.stop();

  EXPECT_EQ(test::git_ok(repo, {"rev-parse", "a-x"}), test::git_ok(work, {"rev-parse", "HEAD"}));
  EXPECT_TRUE(watch.hits().empty()) << watch.hits().front();
  bool saw_transport = false;
  for (const std::string& line : watch.git_command_lines()) {
    if (line.find("remote-http") != std::string::npos) saw_transport = true;
  }
  EXPECT_TRUE(saw_transport) << "the watch saw no git-remote-http over " << watch.rounds()
                             << " rounds";
  const std::string header_value = *basic_authorization(url);
  const std::string encoded = header_value.substr(header_value.find(' ') + 1);
  for (const auto& entry : fs::directory_iterator(traces)) {
    const std::string text = test::read_file(entry.path());
    EXPECT_EQ(text.find(token), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(encoded), std::string::npos) << entry.path();
  }
  EXPECT_NE(test::read_file(traces / "curl").find("Authorization: Basic <redacted>"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(store)) << test::read_file(store);
}

TEST(RemoteGit, AWrongHttpTokenFailsAtOnceWithoutAskingAnyone) {
  if (const auto missing = test::HttpGitServer::missing()) GTEST_SKIP() << *missing;
  const test::ScopedGitIsolation isolation;
  const test::HttpGitServer server;
  ASSERT_TRUE(server.running());
  server.create_repo("team.git");
  const test::TempDir dir;
  const fs::path asked = dir / "asked";
  const fs::path askpass = dir / "askpass.sh";
  test::write_file(askpass, "#!/bin/sh\necho \"$@\" >> '" + asked.string() + "'\necho guess\n");
  fs::permissions(askpass, fs::perms::owner_all);
  const test::ScopedEnv git_askpass("GIT_ASKPASS", askpass.string());
  const test::ScopedEnv ssh_askpass("SSH_ASKPASS", askpass.string());
  const test::ScopedEnv require("SSH_ASKPASS_REQUIRE", "force");
  const test::ScopedEnv display("DISPLAY", ":0");
  const test::ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");

  const auto listed = run_remote_git(std::nullopt, server.url_with_token("team.git", "wrong"),
                                     {Verb::ListHeads, ""}, std::chrono::seconds{30});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind, GitErrorKind::NonZero) << listed.error().debug();
  EXPECT_NE(listed.error().stderr_text.find("could not read Username"), std::string::npos)
      << listed.error().stderr_text;
  EXPECT_FALSE(fs::exists(asked)) << test::read_file(asked);
}

}  // namespace
}  // namespace vesk
