// The "Settled:" trailer: how a rebased commit records a file whose conflict a pull settled
// for the machine that made it, so that the machine whose version lost can be told when the
// commit reaches it. Written by the scratch rebase, read by every later pull.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr std::string_view SETTLED_TRAILER_KEY = "Settled";

struct SettledRecord {
  std::string path;
  std::string kept_machine;  // the machine that settled it, whose version was kept
  std::string other_commit;  // the full id of a commit holding the version that lost

  bool operator==(const SettledRecord&) const = default;
};

// "Settled: <path> kept <machine>; other in <commit>", without a line feed.
std::string format_settled_trailer(const SettledRecord& record);

// The record in a trailer's value (the text after "Settled: "); nullopt when it is not one.
std::optional<SettledRecord> parse_settled_value(std::string_view value);

// A commit of the local side, as the log names it.
struct LoggedCommit {
  std::string id;
  std::vector<std::string> parents;

  bool operator==(const LoggedCommit&) const = default;
};

// What a `git log --left-right --boundary -z --format=<LEFT_RIGHT_FORMAT>` of
// "<local>...<upstream>" says: the commits on each side, whether the two share history beyond
// a root commit, and the settled records of the upstream side's commits, oldest first. With
// `--cherry-mark` it also tells the local commits whose change the upstream side holds.
struct LeftRightLog {
  std::size_t ahead = 0;   // local commits the upstream lacks
  std::size_t behind = 0;  // upstream commits the local branch lacks
  // Both sides have commits of their own and meet only at a root commit (the seed's first
  // commit, which every data home makes alike) or not at all.
  bool apart = false;
  std::vector<SettledRecord> incoming_settled;
  std::vector<LoggedCommit> local;  // the local side's commits, as git lists them
  // Local commits that git marked "=" (--cherry-mark): a rebase leaves them out.
  std::size_t local_held_upstream = 0;
};

// The format for that log: the side marker ("<", ">", "=" for a commit whose change the other
// side holds too, or "-" for a boundary commit), its id, its parents, and the Settled trailer
// values separated by record separators, the four fields separated by unit separators.
inline const std::string LEFT_RIGHT_FORMAT =
    "--format=%m%x1f%H%x1f%P%x1f%(trailers:key=" + std::string(SETTLED_TRAILER_KEY) +
    ",valueonly,separator=%x1e)";

// nullopt when the output is not such a log. A commit marked "=" is on the local side when
// `local_tip` reaches it through the listed commits; a log holding one needs `local_tip`.
std::optional<LeftRightLog> parse_left_right_log(std::string_view output,
                                                 std::string_view local_tip = {});

}  // namespace vesk
