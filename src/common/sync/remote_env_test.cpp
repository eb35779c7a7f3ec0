// Tests for the environment of git commands that talk to a remote.
#include "common/sync/remote_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/test_support.h"
#include "sync_fixtures.h"

namespace vesk {
namespace {

std::map<std::string, std::string> as_map(const EnvOverrides& env) {
  return std::map<std::string, std::string>(env.begin(), env.end());
}

TEST(RemoteGitEnv, PinsExtOffAndHandsCredentialsOverThroughTheEnvironment) {
  const auto env = as_map(remote_git_env("https://user:TOKEN@host/x.git", std::nullopt));
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"GIT_TERMINAL_PROMPT", "0"},
                     {"GIT_CONFIG_COUNT", "2"},
                     {"GIT_CONFIG_KEY_0", "protocol.ext.allow"},
                     {"GIT_CONFIG_VALUE_0", "never"},
                     {"GIT_CONFIG_KEY_1", "url.https://user:TOKEN@host/x.git.insteadOf"},
                     {"GIT_CONFIG_VALUE_1", "https://host/x.git"},
                 }));
}

TEST(RemoteGitEnv, AUrlWithoutCredentialsGetsNoRewriteAndTheCallersAllowListLosesExt) {
  const auto env = as_map(remote_git_env("/srv/remote.git", std::string("ext:file::ssh")));
  EXPECT_EQ(env.at("GIT_CONFIG_COUNT"), "1");
  EXPECT_EQ(env.count("GIT_CONFIG_KEY_1"), 0u);
  EXPECT_EQ(env.at("GIT_ALLOW_PROTOCOL"), "file:ssh");
  EXPECT_EQ(as_map(remote_git_env(std::nullopt, std::string("ext"))).at("GIT_ALLOW_PROTOCOL"),
            "none");
  EXPECT_EQ(as_map(remote_git_env(std::nullopt, std::nullopt)).count("GIT_ALLOW_PROTOCOL"), 0u);
}

TEST(RemoteGitEnv, GitRewritesTheStoredUrlToTheOneWithCredentials) {
  if (!test::git_available()) GTEST_SKIP() << "git is not on PATH";
  const test::IsolatedGitConfig config;
  // git's trace names the URL it hands to the transport; nothing listens on port 9.
  EnvOverrides env = remote_git_env("http://user:TOKEN@127.0.0.1:9/x.git", std::nullopt);
  env.emplace_back("GIT_TRACE", "1");
  const auto listed = run_git({"ls-remote", "http://127.0.0.1:9/x.git"}, std::nullopt,
                              std::chrono::seconds{20}, env);
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().stderr_text.find("http://user:TOKEN@127.0.0.1:9/x.git"),
            std::string::npos)
      << listed.error().stderr_text;
}

}  // namespace
}  // namespace vesk
