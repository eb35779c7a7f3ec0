// The help topics: `vesk help host` prints the guide, its example wires a host that works as
// written, and the README carries the same text.
#include "cli/help_topics.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/fault_server.h"
#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

// The examples of a topic's text: each run of lines indented by four blanks, unindented.
std::vector<std::string> examples_of(std::string_view text) {
  std::vector<std::string> examples;
  std::istringstream lines{std::string(text)};
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    const bool example_line = line.starts_with("    ");
    if (example_line && !inside) examples.emplace_back();
    if (example_line) examples.back() += line.substr(4) + "\n";
    inside = example_line || (inside && line.empty());
  }
  return examples;
}

TEST(HelpTopics, VeskHelpHostPrintsTheGuideAndTheHelpListsIt) {
  const VeskUser user;
  const VeskRun host = user.run({"help", "host"});
  EXPECT_EQ(host.code, 0) << host.err;
  EXPECT_EQ(host.out, "Wiring a host\n\n" + std::string(cli::find_help_topic("host")->text));
  EXPECT_NE(user.run({"help"}).out.find("\n  vesk help host    Wiring a host: "),
            std::string::npos);
  for (const cli::HelpTopic& topic : cli::HELP_TOPICS) {
    std::istringstream lines{std::string(topic.text)};
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 90u) << line;
  }
}

TEST(HelpTopics, TheReadmeCarriesTheHostGuideAsItStands) {
  std::istringstream readme(read_file(fs::path(source_dir()) / "README.md"));
  std::string section;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with('#')) {
      if (inside) break;
      inside = line == "### Wiring a host";
      continue;
    }
    if (inside) section += line + "\n";
  }
  // Without the blank lines around it.
  section.erase(0, section.find_first_not_of('\n'));
  section.erase(section.find_last_not_of('\n') + 1);
  std::string text(cli::find_help_topic("host")->text);
  text.erase(text.find_last_not_of('\n') + 1);
  EXPECT_EQ(section, text);
}

TEST(HelpTopics, TheHostExampleCommitsAndNamesTheAgentLiveForThePromptHook) {
#ifdef _WIN32
  GTEST_SKIP() << "the example's hook script is a POSIX shell script";
#endif
  const VeskUser user;
  const std::vector<std::string> examples = examples_of(cli::find_help_topic("host")->text);
  ASSERT_EQ(examples.size(), 2u);
  const auto settings = nlohmann::json::parse(examples[0], nullptr, false);
  ASSERT_TRUE(settings.is_object()) << examples[0];
  const std::string prompt_hook =
      settings["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"].get<std::string>();
  const std::string stop_hook =
      settings["hooks"]["Stop"][0]["hooks"][0]["command"].get<std::string>();
  EXPECT_EQ(prompt_hook, "vesk hook-prompt");
  write_file(user.home() / ".claude" / "vesk-commit.sh", examples[1]);
  fs::remove(user.home() / ".claude" / "LIVE_AGENT_IDS.json");

  // The host runs its hooks through a shell in the project's directory.
  const auto host_runs = [&](const std::string& hook, std::optional<std::string> event) {
    platform::ProcessCommand command = vesk_command(user.home(), "sh");
    command.args = {"-c", hook};
    command.working_dir = user.project();
    command.env_set.emplace_back(
        "PATH", fs::path(cli_exe_path()).parent_path().string() + ":/usr/bin:/bin");
    command.input = std::move(event);
    command.timeout = CLI_TIMEOUT;
    const auto run = platform::run_process(command);
    EXPECT_TRUE(run.ok());
    return run.ok()
               ? VeskRun{run.value().status.code.value_or(-1), run.value().out, run.value().err}
               : VeskRun{};
  };
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);

  // The first turn ends: the agent is made, and nothing changed is nothing to commit.
  const VeskRun first = host_runs(stop_hook, std::nullopt);
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(user.home() / ".claude" / "LIVE_AGENT_IDS.json"),
            "{\"ids\": [\"brisk\"], \"last_used\": \"brisk\"}\n");

  // The agent writes a new file and changes another: both are committed, stamped with the
  // project, and pushed.
  write_file(user.worktree("brisk") / "notes.md", "notes\n");
  write_file(user.worktree("brisk") / "memory file.md", "memory\n");
  const VeskRun second = host_runs(stop_hook, std::nullopt);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"status", "--porcelain"}), "");
  EXPECT_EQ(
      git_ok(user.worktree("brisk"), {"log", "-1", "--format=%(trailers:key=Project,valueonly)"}),
      "project");
  EXPECT_EQ(git_ok(user.remote(), {"show", "a-brisk:notes.md"}), "notes");

  // The prompt hook pulls the live agent in the background.
  fs::remove(user.data_home() / "sync.log");
  const VeskRun prompt =
      host_runs(prompt_hook, R"({"hook_event_name":"UserPromptSubmit","prompt":"hi"})");
  EXPECT_EQ(prompt.code, 0) << prompt.err;
  EXPECT_EQ(prompt.out, "");
  EXPECT_TRUE(user.wait_for_background_pull("brisk"));
  EXPECT_NE(user.run({"doctor"}).out.find("ok       live agents: "), std::string::npos);
}

// The commit hook of the example, once hook commits sync in the background, against a remote
// that accepts and never answers: the hook has returned, saying so, while its sync still
// waits for the remote; the sync ends, and is logged, only when the remote goes away.
TEST(HelpTopics, TheHostsCommitHookDoesNotWaitForAHangingRemoteOnceHookCommitsSyncInTheBackground) {
#ifdef _WIN32
  GTEST_SKIP() << "the example's hook script is a POSIX shell script";
#endif
  auto hanging = std::make_unique<FaultServer>(FaultServer::Behaviour::Hang);
  ASSERT_TRUE(hanging->listening());
  const VeskUser user;
  const std::vector<std::string> examples = examples_of(cli::find_help_topic("host")->text);
  ASSERT_EQ(examples.size(), 2u);
  const std::string stop_hook =
      nlohmann::json::parse(examples[0])["hooks"]["Stop"][0]["hooks"][0]["command"]
          .get<std::string>();
  write_file(user.home() / ".claude" / "vesk-commit.sh", examples[1]);
  // The agent is made before sync is on, so that no command but the sync asks the remote.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.data_home() / "settings.json",
             "{\"sync\": {\"state\": \"enabled\", \"remote_url\": \"" + hanging->url() + "\"}}");
  ASSERT_EQ(user.run({"sync", "hook-commits", "background"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "notes\n");

  platform::ProcessCommand command = vesk_command(user.home(), "sh");
  command.args = {"-c", stop_hook};
  command.working_dir = user.project();
  command.env_set.emplace_back("PATH",
                               fs::path(cli_exe_path()).parent_path().string() + ":/usr/bin:/bin");
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  EXPECT_EQ(run.value().status.code, 0) << run.value().err;
  EXPECT_NE(run.value().out.find("\nsync: started in the background"), std::string::npos)
      << run.value().out;
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"status", "--porcelain"}), "");

  // The background sync reaches the remote and waits there: nothing is logged yet, and its
  // sync lock is held.
  const fs::path log = user.data_home() / "sync.log";
  bool asked = false;
  for (int i = 0; i < 400 && !asked; ++i) {
    asked = hanging->connections() > 0;
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(asked) << "the background sync never asked the remote";
  EXPECT_FALSE(fs::exists(log) && read_file(log).find(" brisk ") != std::string::npos)
      << read_file(log);
  {
    const auto sync_lock =
        platform::FileLock::try_acquire(user.data_home() / "locks" / "brisk.sync.lock");
    ASSERT_TRUE(sync_lock.ok());
    EXPECT_FALSE(sync_lock.value().has_value()) << "no sync was waiting for the remote";
  }

  hanging.reset();  // every connection closes: the sync fails and ends
  EXPECT_TRUE(user.wait_for_background_pull("brisk"));
  EXPECT_NE(read_file(log).find(" brisk pull "), std::string::npos) << read_file(log);
}

}  // namespace
}  // namespace vesk::test
