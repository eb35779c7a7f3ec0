// PipedStdin: swaps this process's standard input for a pipe whose write end the test
// holds, so that a test can feed an input that never ends (the write end stays open) to the
// code under test or to a child that inherits standard input.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <string>

namespace vesk::test {

class PipedStdin {
 public:
  PipedStdin() {
    int ends[2];
#ifdef _WIN32
    // Windows has no pipe(); the C runtime's own makes one of the same kind.
    EXPECT_EQ(::_pipe(ends, 64 * 1024, _O_BINARY), 0);
#else
    EXPECT_EQ(::pipe(ends), 0);
#endif
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    write_end_ = ends[1];
  }
  ~PipedStdin() {
    close_input();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;

  // REQUIRES: fewer bytes than the pipe holds (64 KiB on Linux) while nobody reads.
  void write(const std::string& bytes) {
    EXPECT_EQ(::write(write_end_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The end of the input; without it the input never ends.
  void close_input() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }

 private:
  int saved_ = -1;
  int write_end_ = -1;
};

}  // namespace vesk::test
