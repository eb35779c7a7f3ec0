// Tests of the sync_noop sandbox fixture: the marker check, the host files written into the
// sandbox, and the environment the vesk child gets.
#include "sync_noop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/text.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace vesk::testing {
namespace {

TEST(SyncNoopFixture, SyncFiredFindsEachMarkerAsAnExactCaseSensitiveSubstring) {
  struct Case {
    std::string text;
    bool fired;
  };
  const Case cases[] = {
      {"", false},
      {"all quiet\n", false},
      {"vesk sync-pull --agent brisk", true},
      {"From x\n * branch a-brisk -> FETCH_HEAD (fetch origin)", true},
      {"no rebase state", true},
      {"nothing to unrebased here", true},  // inside a longer word
      {"Rebase", false},                    // case differs
      {"push origin a-brisk", true},
      {"running git fetch", true},
      {"running git push", true},
      {"reason: remote-404", true},
      {"state FAILING", true},
      {"state failing", false},  // lower case is not the marker
      {"sync pull", false},
      {"fetch  origin", false},
      {"gitfetch", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sync_fired(c.text), c.fired) << "text: \"" << c.text << "\"";
  }
}

TEST(SyncNoopFixture, SettingsTextIsOneLineOfJsonWithSlashedPaths) {
  const std::string text = sandbox_settings_text(R"(C:\out\vesk.exe)");
  EXPECT_EQ(text, R"({"env":{"VESK":"C:/out/vesk.exe","LIVE":"C:/out/vesk.exe live"},"hooks":{}})");

  for (const std::string& sample : {text, sandbox_settings_text(CLI_EXE_PATH)}) {
    EXPECT_EQ(sample.find('\n'), std::string::npos);
    EXPECT_EQ(sample.find('\\'), std::string::npos);
    const auto parsed = nlohmann::ordered_json::parse(sample, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << sample;
    EXPECT_EQ(parsed["hooks"], nlohmann::ordered_json::object());
    const std::string vesk = parsed["env"]["VESK"];
    EXPECT_EQ(parsed["env"]["LIVE"], vesk + " live");
  }
}

TEST(SyncNoopFixture, PrepareSandboxWritesExactlyTheTwoHostFiles) {
  const TempDir sandbox;
  ASSERT_NO_FATAL_FAILURE(prepare_sandbox(sandbox.path()));

  EXPECT_EQ(read_file(sandbox / ".claude" / "settings.json"), sandbox_settings_text(CLI_EXE_PATH));
  EXPECT_EQ(read_file(sandbox / ".claude" / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  EXPECT_EQ(LIVE_AGENT_IDS_TEXT.size(), 25u);

  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // .claude and its two files; the data home is not created

  // A second run truncates and rewrites; an existing directory is fine.
  write_file(sandbox / ".claude" / "settings.json", std::string(500, 'x'));
  ASSERT_NO_FATAL_FAILURE(prepare_sandbox(sandbox.path()));
  EXPECT_EQ(read_file(sandbox / ".claude" / "settings.json"), sandbox_settings_text(CLI_EXE_PATH));
}

TEST(SyncNoopFixture, PrepareSandboxStopsTheTestWhenItCannotWrite) {
  static TempDir* sandbox = nullptr;
  TempDir dir;
  sandbox = &dir;
  write_file(dir / "blocker", "a file where the home should be");
  EXPECT_FATAL_FAILURE(prepare_sandbox(sandbox->path() / "blocker"), "unexpected error: ");
  sandbox = nullptr;
}

TEST(SyncNoopFixture, CliCommandGivesTheChildTheSandboxEnvironmentWithoutTrace) {
  const TempDir sandbox;
  const ScopedEnv trace("ZEM_TRACE", "1");
  const ScopedEnv outer_home("ZEM_HOME", "/somewhere/else");
  const ScopedEnv kept("VESK_FIXTURE_PROBE", "kept");

  platform::ProcessSpec command = cli_command(sandbox.path());
  EXPECT_EQ(command.program, CLI_EXE_PATH);
  EXPECT_TRUE(command.args.empty());
  EXPECT_FALSE(command.input.has_value());
  EXPECT_FALSE(command.timeout.has_value());
  EXPECT_FALSE(command.working_dir.has_value());

  // Run `env` with the same environment changes to see what a child gets.
  command.program = "env";
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  const std::string env = "\n" + run.value().out;
  const std::string home = sandbox.path().string();
  EXPECT_NE(env.find("\nHOME=" + home + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nUSERPROFILE=" + home + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nZEM_HOME=" + (sandbox.path() / ".zem").string() + "\n"), std::string::npos)
      << env;
  EXPECT_EQ(env.find("\nZEM_TRACE="), std::string::npos) << env;
  EXPECT_NE(env.find("\nVESK_FIXTURE_PROBE=kept\n"), std::string::npos) << env;
}

}  // namespace
}  // namespace vesk::testing
