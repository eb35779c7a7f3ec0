// A second user of the machine, for the tests of a data home (or a file in it) that another
// user made: only root can give files away or run a program as someone else, so everywhere
// else (and on Windows) the tests skip, saying why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace vesk::test {

class OtherUser {
 public:
  // "nobody", when this process runs as root on POSIX and the system has that user;
  // otherwise nullopt and why_not() says why.
  static std::optional<OtherUser> find();
  static std::string why_not();

  const std::string& name() const { return name_; }
  unsigned long id() const { return uid_; }

  // Makes `path` (and, for a directory, everything below it) the other user's; links are
  // given away themselves, never what they lead to.
  void give(const fs::path& path) const;
  // Whether `path` (not followed) is the other user's.
  bool owns(const fs::path& path) const;
  // `command` run as the other user (its ids and no supplementary groups), through setpriv.
  platform::ProcessCommand as_this_user(platform::ProcessCommand command) const;

 private:
  std::string name_;
  unsigned long uid_ = 0;
  unsigned long gid_ = 0;
};

}  // namespace vesk::test
