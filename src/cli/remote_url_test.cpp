/*
 * Checks which remote texts count as local paths and what is stored for each kind, without
 * contacting a remote.
 */
#include "cli/remote_url.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk::cli {
namespace {

TEST(RemoteUrl, LocalPathsAreToldFromUrlsAsGitTellsThem) {
  // "./a:b" is local because its slash precedes the colon; "C:/r.git" because its colon follows a
  // single letter.
  for (const char* local : {"remote.git", "../r.git", "/srv/r.git", "./a:b", "C:/r.git", "C:\\r"}) {
    EXPECT_TRUE(is_local_path_url(local)) << local;
  }
  // In "host:path/r.git" the colon at index 4 precedes the slash at 9, so it names a host.
  for (const char* remote : {"https://host/r.git", "ssh://git@host/r", "git@host:r.git",
                             "host:path/r.git", "file:///srv/r.git"}) {
    EXPECT_FALSE(is_local_path_url(remote)) << remote;
  }
}

TEST(RemoteUrl, ALocalPathIsStoredAbsoluteAndAUrlAsTyped) {
  EXPECT_EQ(url_to_store("remote.git"),
            (std::filesystem::current_path() / "remote.git").lexically_normal().string());
#ifdef _WIN32
  EXPECT_EQ(url_to_store("C:/srv/a/../r.git"), "C:\\srv\\r.git");
#else
  EXPECT_EQ(url_to_store("/srv/a/../r.git"), "/srv/r.git");
#endif
  EXPECT_EQ(url_to_store("git@host:r.git"), "git@host:r.git");
}

}  // namespace
}  // namespace vesk::cli
