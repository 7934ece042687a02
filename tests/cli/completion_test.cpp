/*
 * Tests the shell completion scripts that CliCompletionScript returns. Each of bash, zsh and fish
 * must mention every option in CliOptionTable that is not hidden. An unknown shell gets an empty
 * script and a parse error. The bash script is also run in a real bash to check what _quillet_cli
 * offers for partial command lines. RunBash writes the script and the test commands to a temporary
 * file, runs it, and returns stdout and stderr together.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli/cli_options.h"

namespace {

// The output of a bash command line run with the bash completion script loaded.
std::string RunBash(const std::string& ACommands) {
  const std::string script =
      ::testing::TempDir() + "quillet-cli-completion-" + std::to_string(::getpid()) + ".bash";
  // The temporary ofstream is flushed and closed at the end of this statement, before bash reads
  // the file.
  std::ofstream(script) << CliCompletionScript("bash") << ACommands << "\n";
  std::string output;
  if (std::FILE* pipe = ::popen(("bash --norc --noprofile " + script + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(script.c_str());
  return output;
}

}  // namespace

TEST(CliCompletion, EveryShellOffersEveryListedOptionOfTheTable) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    const std::string script = CliCompletionScript(shell);
    ASSERT_FALSE(script.empty());
    for (const TCliOptionSpec& spec : CliOptionTable()) {
      // fish names options without their dashes.
      const std::string name = std::string(shell) == "fish"
                                   ? (spec.Long ? std::string("-l ") + (spec.Long + 2)
                                                : std::string("-s ") + (spec.Short + 1))
                                   : (spec.Long ? spec.Long : spec.Short);
      // A hidden option must be absent from the script, and every other option present.
      EXPECT_EQ(script.find(name) != std::string::npos, !spec.Hidden) << name;
    }
  }
  EXPECT_EQ(CliCompletionScript("tcsh"), "");
  EXPECT_NE(ParseCliOptions({"--completion", "tcsh"}).Error, "");
  EXPECT_EQ(ParseCliOptions({"--completion", "zsh"}).Options.Completion, "zsh");
}

TEST(CliCompletion, BashCompletesNamesAndAnswers) {
  struct TCase {
    const char* Words;  // the command line so far; the last word is being completed
    const char* Offered;
  };
  const TCase cases[] = {
      {"quillet-cli --if", "--if-exists"},
      {"quillet-cli --if-exists re", "replace rename"},
      {"quillet-cli -d /tm", "/tmp"},
      {"quillet-cli --user-a", "--user-agent"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Words);
    // COMP_CWORD indexes the last word, so that word is the one completed. COMPREPLY is echoed
    // space-joined, for example "replace rename".
    const std::string output = RunBash(std::string("COMP_WORDS=(") + c.Words +
                                       "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _quillet_cli; "
                                       "echo \"${COMPREPLY[*]}\"");
    EXPECT_EQ(output, std::string(c.Offered) + "\n");
  }
}
