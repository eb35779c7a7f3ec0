// The second user: nobody, reached through chown(2) and setpriv.
#include "support/other_user.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace vesk::test {

namespace {
constexpr const char* SETPRIV = "/usr/bin/setpriv";
}

#ifndef _WIN32

// Checks in the order find() needs: root first, then the account, then the tool as_this_user()
// runs.
std::string OtherUser::why_not() {
  if (::geteuid() != 0) return "only root can make files another user owns";
  if (::getpwnam("nobody") == nullptr) return "the system has no user nobody";
  if (!fs::exists(SETPRIV)) return "setpriv (util-linux) is not installed";
  return "";
}

std::optional<OtherUser> OtherUser::find() {
  if (!why_not().empty()) return std::nullopt;
  // No null check is needed here because why_not() has just looked up the same account and found
  // it.
  const passwd* entry = ::getpwnam("nobody");
  OtherUser user;
  user.name_ = entry->pw_name;
  user.uid_ = entry->pw_uid;
  user.gid_ = entry->pw_gid;
  return user;
}

void OtherUser::give(const fs::path& path) const {
  const auto one = [this](const fs::path& entry) {
    // lchown changes a link itself, so a link inside the tree cannot hand over a file outside it.
    // EXPECT rather than ASSERT lets the walk go on after one failure.
    EXPECT_EQ(::lchown(entry.c_str(), static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)), 0)
        << entry;
  };
  one(path);
  // symlink_status does not follow `path`, so a link to a directory ends here instead of having
  // its target's contents given away.
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) one(entry.path());
}

bool OtherUser::owns(const fs::path& path) const {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == uid_;
}

platform::ProcessCommand OtherUser::as_this_user(platform::ProcessCommand command) const {
  // The old program name must be copied into the arguments before it is overwritten below.
  // "/bin/ls" with "-l" becomes setpriv with "--reuid=...", "--regid=...", "--clear-groups", "--",
  // "/bin/ls", "-l".
  command.args.insert(command.args.begin(),
                      {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                       "--clear-groups", "--", command.program});
  command.program = SETPRIV;
  return command;
}

#else

std::string OtherUser::why_not() { return "POSIX only"; }
std::optional<OtherUser> OtherUser::find() { return std::nullopt; }
void OtherUser::give(const fs::path&) const {}
bool OtherUser::owns(const fs::path&) const { return false; }
platform::ProcessCommand OtherUser::as_this_user(platform::ProcessCommand command) const {
  return command;
}

#endif

}  // namespace vesk::test
