// The texts of the help topics.
#include "cli/help_topics.h"

namespace vesk::cli {
namespace {

// How a coding-agent host is wired to vesk. The example is run by the tests as it stands.
constexpr std::string_view HOST_TEXT =
    R"(A coding-agent host (Claude Code, or any host that runs commands on its events) is wired
to vesk with three things: a prompt hook, a hook that commits the agent's files, and a
file that names the agents live on this machine.

The prompt hook. On every prompt the host runs "vesk hook-prompt" with its event, a JSON
object, on stdin. It always exits 0 and prints nothing on stdout. While sync is on it
starts one background pull of the live agents and returns at once; otherwise it does
nothing.

The commit hook. When the agent's turn ends (Claude Code's "Stop" event), a command
commits what the agent changed in its worktree ("vesk worktree --agent ID" prints where
that is; "vesk commit --agent ID FILE..." takes names relative to it). The host runs it
in the project's directory, and it must run there: the commit's "Project:" stamp is the
git repository around the current directory. "vesk commit" fails when no file changed,
so the script below commits only what git sees changed. It commits with --hook, which
marks a hook's commit: after "vesk sync hook-commits background" (once, for the data
home) such a commit hands its pull and push to a background process and returns at once,
so the end of a turn never waits for the network ("vesk status" and "vesk log --sync"
show how that sync went); until then, or after "vesk sync hook-commits inline", it syncs
before it returns, as every other commit does.

The live agents file, ~/.claude/LIVE_AGENT_IDS.json, is {"ids": ["brisk"], "last_used":
"brisk"}; only "ids" is read. The host writes it, or the user's hook script does, as
below. vesk only reads it, and never writes it. A missing or unreadable file means no
live agents: "vesk doctor" says what it found there.

A complete example for the agent brisk. In ~/.claude/settings.json (or in the project's
.claude/settings.json):

    {
      "hooks": {
        "UserPromptSubmit": [
          { "hooks": [ { "type": "command", "command": "vesk hook-prompt" } ] }
        ],
        "Stop": [
          { "hooks": [
              { "type": "command", "command": "sh ~/.claude/vesk-commit.sh brisk" } ] }
        ]
      }
    }

And ~/.claude/vesk-commit.sh:

    #!/bin/sh
    # Run by the host in the project's directory when a turn ends: names agent $1 live for
    # the prompt hook, and commits the files it changed in its worktree.
    agent=$1
    printf '{"ids": ["%s"], "last_used": "%s"}\n' "$agent" "$agent" \
      > ~/.claude/LIVE_AGENT_IDS.json
    worktree=$(vesk -q worktree --agent "$agent") || exit 1
    git -C "$worktree" ls-files -z --modified --others --exclude-standard \
      | xargs -0 -r vesk commit --hook --agent "$agent" --
)";

}  // namespace

// The bound is spelled out here and in the header's extern declaration, and the two must agree: a
// second topic means changing both to 2. A bound larger than the number of entries would leave a
// topic with an empty name, which the help's topic list would still print. The order here is the
// order of that list. The header's extern also gives this const array external linkage, so other
// sources can loop over it.
const HelpTopic HELP_TOPICS[1] = {
    {"host", "Wiring a host", "the prompt hook, the commit hook and the live agents file",
     HOST_TEXT},
};

// Names are compared whole and case-sensitively: "host" finds the guide, while "Host" or "hos"
// gives nullopt. The result is a copy of four views, not of the text; they point at string
// literals, so a caller may keep them as long as it likes.
std::optional<HelpTopic> find_help_topic(std::string_view name) {
  // A linear scan in table order, so if two topics shared a name the later one could never be
  // found.
  for (const HelpTopic& topic : HELP_TOPICS) {
    if (topic.name == name) return topic;
  }
  // Callers must test for this before using -> or *, since dereferencing an empty optional is
  // undefined behaviour.
  return std::nullopt;
}

}  // namespace vesk::cli
