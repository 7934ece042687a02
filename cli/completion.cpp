// Shell completion scripts for quillet-cli, written from the option table the parser uses, so
// that the shells offer exactly the options the program takes.
#include <string>

#include "cli/cli_options.h"

namespace {

using TKind = TCliValueKind;

// AText inside single quotes for sh and zsh ('\'' for a quote).
std::string ShellQuoted(const std::string& AText) {
  // Each quote closes the quoted text, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (char c : AText) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// AText inside single quotes for fish (\' and \\ escaped).
std::string FishQuoted(const std::string& AText) {
  // A backslash goes before each quote and backslash, so it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : AText) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A zsh _arguments description: brackets and colons would end it early.
std::string ZshDescription(const std::string& AText) {
  // Each bracket, colon and backslash is escaped, so "size [bytes]" becomes "size \[bytes\]".
  std::string out;
  for (char c : AText) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Joins whichever of the short and long names exist with ASeparator. "-o" and "--output" with "|"
// give "-o|--output", and a spec with only one name gives just that name.
std::string Names(const TCliOptionSpec& ASpec, const char* ASeparator) {
  std::string names;
  for (const char* name : {ASpec.Short, ASpec.Long}) {
    if (!name) continue;
    if (!names.empty()) names += ASeparator;
    names += name;
  }
  return names;
}

// Groups visible options by value kind into case patterns on the previous word. File and folder
// options complete paths, choice options complete their word list, other value options offer
// nothing, and options taking no value only join the name list. A word starting with '-' completes
// from all the names.
std::string BashScript() {
  std::string all, files, folders, choices, others;
  for (const TCliOptionSpec& spec : CliOptionTable()) {
    if (spec.Hidden) continue;
    all += (all.empty() ? "" : " ") + Names(spec, " ");
    const std::string pattern = Names(spec, "|");
    switch (spec.Kind) {
      case TKind::None:
        break;
      case TKind::File:
        files += (files.empty() ? "" : "|") + pattern;
        break;
      case TKind::Folder:
        folders += (folders.empty() ? "" : "|") + pattern;
        break;
      case TKind::Choice:
        choices += "    " + pattern + ") COMPREPLY=($(compgen -W " +
                   ShellQuoted(spec.Choices ? spec.Choices : "") + " -- \"$cur\")); return ;;\n";
        break;
      default:
        others += (others.empty() ? "" : "|") + pattern;
        break;
    }
  }
  std::string script =
      "# bash completion for quillet-cli\n"
      "_quillet_cli() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  case \"$prev\" in\n";
  if (!files.empty())
    script += "    " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  if (!folders.empty())
    script += "    " + folders + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  script += choices;
  if (!others.empty()) script += "    " + others + ") COMPREPLY=(); return ;;\n";
  script +=
      "  esac\n"
      "  if [[ \"$cur\" == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W " +
      ShellQuoted(all) +
      " -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o default -F _quillet_cli quillet-cli\n";
  return script;
}

// Writes one _arguments spec per visible option, with '*' marking repeatable ones. An option with
// both names uses zsh's brace form, so both names share one description. The closing '*:URL:_urls'
// lets any number of URLs follow.
std::string ZshScript() {
  std::string script =
      "#compdef quillet-cli\n"
      "# zsh completion for quillet-cli\n"
      "_arguments -s \\\n";
  for (const TCliOptionSpec& spec : CliOptionTable()) {
    if (spec.Hidden) continue;
    std::string value;
    switch (spec.Kind) {
      case TKind::None:
        break;
      case TKind::File:
        value = ":file:_files";
        break;
      case TKind::Folder:
        value = ":folder:_files -/";
        break;
      case TKind::Url:
        value = ":URL:_urls";
        break;
      case TKind::Choice:
        value = std::string(":answer:(") + (spec.Choices ? spec.Choices : "") + ")";
        break;
      default:
        value = ":value: ";
        break;
    }
    const std::string description = "[" + ZshDescription(spec.Summary) + "]" + value;
    const std::string repeat = spec.Repeatable ? "*" : "";
    if (spec.Short && spec.Long) {
      script += "  " + ShellQuoted(repeat) + "{" + Names(spec, ",") + "}" +
                ShellQuoted(description) + " \\\n";
    } else {
      script += "  " + ShellQuoted(repeat + Names(spec, "") + description) + " \\\n";
    }
  }
  script += "  '*:URL:_urls'\n";
  return script;
}

// Short+1 and Long+2 drop the leading dashes, which fish adds itself. A file option gets -r -F;
// other value kinds get -x, with the folder or choice candidates given to -a.
std::string FishScript() {
  std::string script = "# fish completion for quillet-cli\n";
  for (const TCliOptionSpec& spec : CliOptionTable()) {
    if (spec.Hidden) continue;
    std::string line = "complete -c quillet-cli";
    if (spec.Short) line += std::string(" -s ") + (spec.Short + 1);
    if (spec.Long) line += std::string(" -l ") + (spec.Long + 2);
    switch (spec.Kind) {
      case TKind::None:
        break;
      case TKind::File:
        line += " -r -F";
        break;
      case TKind::Folder:
        line += " -x -a '(__fish_complete_directories)'";
        break;
      case TKind::Choice:
        line += " -x -a " + FishQuoted(spec.Choices ? spec.Choices : "");
        break;
      default:
        line += " -x";
        break;
    }
    script += line + " -d " + FishQuoted(spec.Summary) + "\n";
  }
  return script;
}

}  // namespace

// Returns an empty string for any other shell name.
std::string CliCompletionScript(const std::string& AShell) {
  if (AShell == "bash") return BashScript();
  if (AShell == "zsh") return ZshScript();
  if (AShell == "fish") return FishScript();
  return {};
}
