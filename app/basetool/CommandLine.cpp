#include "app/basetool/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <vector>

#include "app/basetool/ToolOutput.h"
#include "storage/Home.h"

namespace BaseTool {

namespace {

constexpr const char* VersionLine = "orvellan-base " ORVELLAN_VERSION;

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

void AddBase(CLI::App* command, std::string& base) {
  command->add_option("BASE", base, "the base file, or a postgresql:// URI naming a server's base")
      ->capture_default_str();
}

void AddFormat(CLI::App* command, std::string& format) {
  command->add_option("-f,--format", format, "csv or json")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
}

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
  const std::vector<const CLI::App*> commands = app.get_subcommands({});
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " and " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

// The library's sentences in the command's own style: lower case after the
// program's name, no full stop. Words in capitals (FILE) stay.
std::string LibraryMessage(std::string message) {
  const std::string_view word = std::string_view(message).substr(0, message.find(' '));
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
  if (arguments.Which == Command::Bookings) return arguments.Log.empty() ? "LOG" : nullptr;
  if (arguments.Which == Command::Copy) {
    if (arguments.Source.empty()) return "SRC";
    return arguments.Destination.empty() ? "DST" : nullptr;
  }
  if (arguments.Which == Command::Import && arguments.Input.empty()) return "FILE";
  return arguments.Base.empty() ? "BASE" : nullptr;
}

}  // namespace

int ParseArguments(int argc, char** argv, Arguments& arguments) {
  CLI::App app{"Creates, checks, repairs, exports, imports and copies the ticket desk's base, "
               "lists its passenger log, and makes database roles its clerks."};
  app.name(std::string(ToolName));
  app.set_version_flag("--version", VersionLine);
  app.require_subcommand(1);

  std::string base = Storage::DefaultBaseName();
  std::string log = Storage::DefaultLogName();
  std::string format = "csv";
  std::string input;
  Subcommands commands{};
  commands.Init = app.add_subcommand("init", "create an empty base; refused when the file exists");
  AddBase(commands.Init, base);
  commands.Check = app.add_subcommand(
      "check", "report damage and odd values in the base (status 0 clean, 1 problems, 2 unreadable)");
  AddBase(commands.Check, base);
  commands.Repair = app.add_subcommand(
      "repair", "cut a partial record at the end, after copying the base to BASE.bak");
  AddBase(commands.Repair, base);
  commands.Export =
      app.add_subcommand("export", "write every record to standard output, in UTF-8");
  AddFormat(commands.Export, format);
  AddBase(commands.Export, base);
  commands.Import = app.add_subcommand(
      "import", "append the planes of FILE (the export's format) to the base, all or none");
  AddFormat(commands.Import, format);
  commands.Import->add_option("FILE", input, "the planes to add; - for standard input")
      ->required();
  AddBase(commands.Import, base);
  commands.Bookings = app.add_subcommand(
      "bookings", "write the passenger log to standard output, one row per booking");
  AddFormat(commands.Bookings, format);
  commands.Bookings
      ->add_option("LOG", log, "the passenger log, or a postgresql:// URI naming a server's base")
      ->capture_default_str();
  std::string source;
  std::string destination;
  commands.Copy = app.add_subcommand(
      "copy", "copy a whole base and its passenger log from SRC to DST (a file or a "
              "postgresql:// URI each), all or none; DST must hold no planes or bookings");
  commands.Copy->add_option("SRC", source, "the base copied (a file's log is the vorla.txt beside it)")
      ->required();
  commands.Copy->add_option("DST", destination, "the base written")->required();
  std::string role;
  commands.Grant = app.add_subcommand(
      "grant", "let the database ROLE do what a desk does on a server's base, and no more "
               "(read, add a plane, book a seat); run as the base's owner");
  commands.Grant->add_option("ROLE", role, "the role (or user) made a clerk")->required();
  commands.Grant->add_option("BASE", base, "a postgresql:// URI naming the server's base")
      ->required();

  std::int64_t wait = 0;
  for (CLI::App* command : app.get_subcommands({}))
    command
        ->add_option("--wait", wait,
                     "give up after SECONDS of waiting for another program's lock (default: wait "
                     "until the break)")
        ->check(CLI::NonNegativeNumber);

  // The library asks only for "a subcommand" when the first word is not one;
  // naming the word and the commands is the help a user needs.
  const std::string first = argc > 1 ? argv[1] : "";
  const std::string help = std::string(ToolName) + " --help";
  const bool option = !first.empty() && first.front() == '-';
  if (option && first != "-h" && first != "--help" && first != "--version") {
    ReportError("unknown option \"" + first + "\"; a command comes first: " + CommandNames(app) +
                " (see " + help + ")");
    return ExitUsage;
  }
  if (!option) {
    if (app.get_subcommands([&first](CLI::App* command) { return command->get_name() == first; })
            .empty()) {
      ReportError((first.empty() ? std::string("no command given")
                                 : "unknown command \"" + first + "\"") +
                  "; the commands are " + CommandNames(app) + " (see " + help + ")");
      return ExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& call) {
    return app.exit(call);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    const std::string more = option ? help : std::string(ToolName) + " " + first + " --help";
    ReportError(LibraryMessage(error.what()) + " (see " + more + ")");
    return ExitUsage;
  }
  arguments.Which = Chosen(commands);
  arguments.As = format == "json" ? Format::Json : Format::Csv;
  arguments.Base = base;
  arguments.Input = input;
  arguments.Log = log;
  arguments.Source = source;
  arguments.Destination = destination;
  arguments.Role = role;
  arguments.WaitSeconds = wait;
  if (const char* empty = EmptyName(arguments)) {
    const bool input = std::string_view(empty) == "FILE";
    ReportError(std::string(empty) + " is empty: give " +
                (input ? "a file's name, or - for standard input" : "a file's name or a postgresql:// URI") +
                " (see " +
                std::string(ToolName) + " " + first + " --help)");
    return ExitUsage;
  }
  return -1;
}

}  // namespace BaseTool
