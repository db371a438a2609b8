/*
 * Turns argv into an Arguments value, or into an exit status when there is nothing to run. The
 * options are bound by reference to one Values on ParseArguments's stack; the library writes into
 * it while parsing, and Collected then copies it out together with the command found by Chosen.
 * The first word is looked at before the library parses, so that a wrong one gets a message naming
 * the commands. Names given empty are refused last, once it is known which command runs and so
 * which names it uses.
 */
#include "app/basetool/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <vector>

#include "app/basetool/ToolOutput.h"
#include "storage/Home.h"

namespace BaseTool {

namespace {

// ORVELLAN_VERSION has to be a string literal: it is joined to the text before it at compile time.
constexpr const char* VersionLine = "orvellan-base " ORVELLAN_VERSION;

// Handles to the subcommands, owned by the CLI::App that made them and valid only while it lives.
// Chosen asks them which one was parsed.
struct Subcommands {
  CLI::App* Init;
  CLI::App* Check;
  CLI::App* Repair;
  CLI::App* Export;
  CLI::App* Import;
  CLI::App* Bookings;
  CLI::App* Copy;
  CLI::App* Grant;
};

// The library keeps a reference to base, so the string must outlive the parse. Its default must be
// in place before this call, because capture_default_str takes the value of that moment for the
// help. Several commands share one string without a clash, as only one command is accepted in a
// run.
void AddBase(CLI::App* command, std::string& base) {
  command->add_option("BASE", base, "the base file, or a postgresql:// URI naming a server's base")
      ->capture_default_str();
}

// IsMember compares case and all, so "JSON" is refused here and Collected need only tell "json"
// from the rest.
void AddFormat(CLI::App* command, std::string& format) {
  command->add_option("-f,--format", format, "csv or json")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
}

// Check has no test of its own: the parse demands a subcommand, so when none of the others was
// parsed it was check. A command added without a line here would run as check.
Command Chosen(const Subcommands& commands) {
  if (commands.Init->parsed()) return Command::Init;
  if (commands.Repair->parsed()) return Command::Repair;
  if (commands.Export->parsed()) return Command::Export;
  if (commands.Import->parsed()) return Command::Import;
  if (commands.Bookings->parsed()) return Command::Bookings;
  if (commands.Copy->parsed()) return Command::Copy;
  if (commands.Grant->parsed()) return Command::Grant;
  return Command::Check;
}

// "init, check, ... and bookings", in the order of the help.
std::string CommandNames(const CLI::App& app) {
  // An empty filter gives every subcommand in the order added; the call without an argument would
  // give only those parsed.
  const std::vector<const CLI::App*> commands = app.get_subcommands({});
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The last name is joined by " and ", those between by a comma: "copy and grant" ends the
    // list.
    if (i > 0) names += i + 1 == commands.size() ? " and " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

// The library's sentences in the command's own style: lower case after the
// program's name, no full stop. Words in capitals (FILE) stay.
std::string LibraryMessage(std::string message) {
  // Without a space find gives npos, and substr then takes the whole message as the word.
  const std::string_view word = std::string_view(message).substr(0, message.find(' '));
  // A single capital letter is not a word in capitals, so "A subcommand" becomes "a subcommand"
  // while "FILE is required" keeps its first word.
  const bool capitals = word.size() > 1 && std::none_of(word.begin(), word.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c));
  });
  if (!message.empty() && !capitals)
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  return message;
}

// An empty name given for a file or a URI ("" from a variable that was
// never set) would be taken for a file of no name, and the system's "No
// such file or directory" would not say what was wrong: the argument's
// name, or null when none is empty.
const char* EmptyName(const Arguments& arguments) {
  // Bookings and copy answer here and never reach the last line, since they take no BASE. Import
  // goes on to it once its FILE is known not to be empty.
  if (arguments.Which == Command::Bookings) return arguments.Log.empty() ? "LOG" : nullptr;
  if (arguments.Which == Command::Copy) {
    if (arguments.Source.empty()) return "SRC";
    return arguments.Destination.empty() ? "DST" : nullptr;
  }
  if (arguments.Which == Command::Import && arguments.Input.empty()) return "FILE";
  return arguments.Base.empty() ? "BASE" : nullptr;
}

// What the options are read into, before they become the Arguments.
struct Values {
  // The defaults are set here, before the options are added, and stay when the argument is left
  // out.
  std::string Base = Storage::DefaultBaseName();
  std::string Log = Storage::DefaultLogName();
  std::string Format = "csv";
  std::string Input;
  std::string Source;
  std::string Destination;
  std::string Role;
  std::int64_t Wait = 0;
};

// The order of the add_subcommand calls is the order of the help and of CommandNames. Within a
// command, positional arguments are filled in the order they are added.
Subcommands AddCommands(CLI::App& app, Values& values) {
  Subcommands commands{};
  commands.Init = app.add_subcommand("init", "create an empty base; refused when the file exists");
  AddBase(commands.Init, values.Base);
  commands.Check = app.add_subcommand(
      "check", "report damage and odd values in the base (status 0 clean, 1 problems, 2 unreadable)");
  AddBase(commands.Check, values.Base);
  commands.Repair = app.add_subcommand(
      "repair", "cut a partial record at the end, after copying the base to BASE.bak");
  AddBase(commands.Repair, values.Base);
  commands.Export =
      app.add_subcommand("export", "write every record to standard output, in UTF-8");
  AddFormat(commands.Export, values.Format);
  AddBase(commands.Export, values.Base);
  commands.Import = app.add_subcommand(
      "import", "append the planes of FILE (the export's format) to the base, all or none");
  AddFormat(commands.Import, values.Format);
  // FILE is added before BASE, so a single word after import is the file and the base keeps its
  // default.
  commands.Import->add_option("FILE", values.Input, "the planes to add; - for standard input")
      ->required();
  AddBase(commands.Import, values.Base);
  commands.Bookings = app.add_subcommand(
      "bookings", "write the passenger log to standard output, one row per booking");
  AddFormat(commands.Bookings, values.Format);
  commands.Bookings
      ->add_option("LOG", values.Log,
                   "the passenger log, or a postgresql:// URI naming a server's base")
      ->capture_default_str();
  commands.Copy = app.add_subcommand(
      "copy", "copy a whole base and its passenger log from SRC to DST (a file or a "
              "postgresql:// URI each), all or none; DST must hold no planes or bookings");
  commands.Copy
      ->add_option("SRC", values.Source, "the base copied (a file's log is the vorla.txt beside it)")
      ->required();
  commands.Copy->add_option("DST", values.Destination, "the base written")->required();
  commands.Grant = app.add_subcommand(
      "grant", "let the database ROLE do what a desk does on a server's base, and no more "
               "(read, add a plane, book a seat); run as the base's owner");
  commands.Grant->add_option("ROLE", values.Role, "the role (or user) made a clerk")->required();
  // Not through AddBase: here BASE is required, so the default base is never granted on by
  // omission.
  commands.Grant->add_option("BASE", values.Base, "a postgresql:// URI naming the server's base")
      ->required();
  return commands;
}

// Goes through the subcommands that exist by now, so it must run after AddCommands. The option
// belongs to the subcommands and not to the program, and so comes after the command's name.
void AddWait(CLI::App& app, std::int64_t& wait) {
  for (CLI::App* command : app.get_subcommands({}))
    command
        ->add_option("--wait", wait,
                     "give up after SECONDS of waiting for another program's lock (default: wait "
                     "until the break)")
        ->check(CLI::NonNegativeNumber);
}

// The library asks only for "a subcommand" when the first word is not one;
// naming the word and the commands is the help a user needs. False after
// reporting a first word that is neither a command nor a known option.
bool FirstWordKnown(const CLI::App& app, const std::string& first, bool option) {
  const std::string help = std::string(ToolName) + " --help";
  // Only help and version may stand before a command. "--wait 5 check" is refused here, with the
  // message that a command comes first.
  if (option && first != "-h" && first != "--help" && first != "--version") {
    ReportError("unknown option \"" + first + "\"; a command comes first: " + CommandNames(app) +
                " (see " + help + ")");
    return false;
  }
  // No word at all and an empty first word both arrive as an empty string; no command has that
  // name, so both are reported as no command given.
  if (!option) {
    const auto named = [&first](const CLI::App* command) { return command->get_name() == first; };
    if (app.get_subcommands(named).empty()) {
      ReportError((first.empty() ? std::string("no command given")
                                 : "unknown command \"" + first + "\"") +
                  "; the commands are " + CommandNames(app) + " (see " + help + ")");
      return false;
    }
  }
  return true;
}

// -1 when the words parsed; otherwise the exit status, as ParseArguments's.
int Parse(CLI::App& app, int argc, char** argv, const std::string& first, bool option) {
  // The order of the handlers matters: the help and version calls derive from ParseError, and
  // would be reported as usage errors if that were caught first. For these two app.exit prints the
  // text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& call) {
    return app.exit(call);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // After a known command the hint names that command's own help, as in "check --help"; after an
    // option, the program's.
    const std::string more = std::string(ToolName) + (option ? " --help" : " " + first + " --help");
    ReportError(LibraryMessage(error.what()) + " (see " + more + ")");
    return ExitUsage;
  }
  return -1;
}

// Copies every value, whichever command was chosen; fields the command does not use just hold
// their defaults.
Arguments Collected(const Subcommands& commands, const Values& values) {
  Arguments arguments;
  arguments.Which = Chosen(commands);
  arguments.As = values.Format == "json" ? Format::Json : Format::Csv;
  arguments.Base = values.Base;
  arguments.Input = values.Input;
  arguments.Log = values.Log;
  arguments.Source = values.Source;
  arguments.Destination = values.Destination;
  arguments.Role = values.Role;
  arguments.WaitSeconds = values.Wait;
  return arguments;
}

// False after reporting an argument given empty.
bool NoneEmpty(const Arguments& arguments, const std::string& first) {
  const char* empty = EmptyName(arguments);
  if (empty == nullptr) return true;
  // Compared by content, not by pointer. Only import's FILE takes - for standard input, and it
  // takes no URI, so its advice differs.
  const bool input = std::string_view(empty) == "FILE";
  ReportError(std::string(empty) + " is empty: give " +
              (input ? "a file's name, or - for standard input"
                     : "a file's name or a postgresql:// URI") +
              " (see " + std::string(ToolName) + " " + first + " --help)");
  return false;
}

}  // namespace

// arguments is left as it was until the words have parsed.
int ParseArguments(int argc, char** argv, Arguments& arguments) {
  CLI::App app{"Creates, checks, repairs, exports, imports and copies the ticket desk's base, "
               "lists its passenger log, and makes database roles its clerks."};
  app.name(std::string(ToolName));
  app.set_version_flag("--version", VersionLine);
  app.require_subcommand(1);
  // Must live until Collected has run: the options added below write into it during the parse.
  Values values;
  const Subcommands commands = AddCommands(app, values);
  AddWait(app, values.Wait);

  const std::string first = argc > 1 ? argv[1] : "";
  const bool option = !first.empty() && first.front() == '-';
  if (!FirstWordKnown(app, first, option)) return ExitUsage;
  if (const int status = Parse(app, argc, argv, first, option); status != -1) return status;
  arguments = Collected(commands, values);
  if (!NoneEmpty(arguments, first)) return ExitUsage;
  return -1;
}

}  // namespace BaseTool
