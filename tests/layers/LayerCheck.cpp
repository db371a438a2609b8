/*
 * Checks a source tree's includes, links and namespaces against a fixed order of layer folders and
 * returns what breaks it. CheckTree walks the layer folders, feeding every CMakeLists.txt to
 * ReadLists and collecting source paths; the resulting Tree of targets and source owners is then
 * only read. CheckLinks judges the target graph, and CheckFile and CheckNamespaces judge one file
 * at a time, all appending to the same list of findings. The lists must all be read before the
 * first check, because ownership and reachability depend on every target. Paths are kept relative
 * to the root with forward slashes, so that they compare as plain strings.
 */
#include "LayerCheck.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace LayerCheck {

namespace {

namespace fs = std::filesystem;

// Filled from two commands that may come in either order or from different lists: add_library or
// add_executable gives Folder, target_link_libraries gives Links and LinkLine. A name seen only in
// the latter keeps an empty Folder, which has no rank, so CheckLinks passes over it.
struct Target {
  std::string Name;
  std::string Folder;  // of its CMakeLists.txt, relative to the root
  // As written in the list with keywords dropped, so libraries from outside the tree are here too;
  // readers look each name up in Tree::Targets and ignore the unknown ones.
  std::vector<std::string> Links;
  std::string ListFile;
  // With several target_link_libraries calls for one target, this is the line of the last one
  // read, while Links gathers the names of them all.
  int LinkLine = 0;
};

// Root must be normalized before anything is read, since Relative compares paths by their text.
struct Tree {
  fs::path Root;
  std::map<std::string, Target> Targets;
  // Every target named here also has an entry in Targets, as ReadLists adds the two together;
  // RoomRefusal relies on it when it calls at().
  std::map<std::string, std::string> OwnerOfSource;  // file -> target
};

struct Include {
  int Line = 0;
  std::string Path;  // relative to the root
};

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty text, from
// which the parsers get no commands, includes or tokens.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without a slash find gives npos and substr returns the whole text, so a target folder such as
// "storage" is its own top folder, just as "storage/server" gives "storage".
std::string TopFolder(std::string_view relative) {
  return std::string(relative.substr(0, relative.find('/')));
}

// The rank is the index in Layers, 0 at the bottom; code may depend on its own rank or a lower
// one. Nothing is returned for a path outside the layers.
std::optional<int> RankOf(std::string_view relative) {
  const std::string top = TopFolder(relative);
  for (int rank = 0; rank < static_cast<int>(std::size(Layers)); ++rank) {
    if (top == Layers[rank]) return rank;
  }
  return std::nullopt;
}

bool IsSource(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".cpp" || extension == ".cc" || extension == ".h" || extension == ".hpp";
}

// A CMake command and its arguments, with the line it starts on.
struct Command {
  std::string Name;
  std::vector<std::string> Arguments;
  int Line = 0;
};

// Where a parse is in a list's text.
struct Cursor {
  const std::string& Text;
  std::size_t At = 0;
  int Line = 1;
};

// Stops on the newline instead of past it, so that the caller's loop still sees it and counts the
// line.
void SkipComment(Cursor& cursor) {
  while (cursor.At < cursor.Text.size() && cursor.Text[cursor.At] != '\n') ++cursor.At;
}

// A command's arguments, from just past its opening parenthesis to just
// past the one that closes it.
std::vector<std::string> ReadArguments(Cursor& cursor) {
  const std::string& text = cursor.Text;
  std::vector<std::string> arguments;
  // Starts at 1 for the parenthesis the caller has already passed. The parentheses themselves are
  // dropped: "A (B C) D" gives A, B, C and D.
  int depth = 1;
  std::string argument;
  auto flush = [&] {
    // Empty arguments are dropped, so two separators in a row, or a quoted empty string, add
    // nothing.
    if (!argument.empty()) arguments.push_back(argument);
    argument.clear();
  };
  while (cursor.At < text.size() && depth > 0) {
    const char a = text[cursor.At];
    if (a == '\n') ++cursor.Line;
    if (a == '#') {
      flush();
      SkipComment(cursor);
      continue;
    }
    if (a == '"') {
      flush();
      // Inside quotes spaces, parentheses and # are plain text, so "a b" stays one argument. The
      // step at the loop's end passes the closing quote.
      ++cursor.At;
      while (cursor.At < text.size() && text[cursor.At] != '"') argument += text[cursor.At++];
      flush();
    } else if (a == '(') {
      ++depth;
      flush();
    } else if (a == ')') {
      --depth;
      flush();
    } else if (std::isspace(static_cast<unsigned char>(a))) {
      flush();
    } else {
      argument += a;
    }
    ++cursor.At;
  }
  return arguments;
}

// Enough of CMake's syntax for this project's lists: comments, quoted and
// bare arguments, nested parentheses.
std::vector<Command> ParseCommands(const std::string& text) {
  std::vector<Command> commands;
  Cursor cursor{text};
  std::string word;
  while (cursor.At < text.size()) {
    const char c = text[cursor.At];
    if (c == '\n') ++cursor.Line;
    if (c == '#') {
      SkipComment(cursor);
      word.clear();
      continue;
    }
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
      ++cursor.At;
      continue;
    }
    if (c == '(' && !word.empty()) {
      // The line is taken before ReadArguments moves the cursor, so a call spread over several
      // lines is reported where its name stands.
      Command command{word, {}, cursor.Line};
      ++cursor.At;
      command.Arguments = ReadArguments(cursor);
      commands.push_back(std::move(command));
      word.clear();
      continue;
    }
    word.clear();
    ++cursor.At;
  }
  return commands;
}

// Arguments that name neither a source nor a library. Variables and generator expressions count
// among them, because their value isn't known without running CMake.
bool IsKeyword(std::string_view argument) {
  static const std::set<std::string_view> keywords{
      "STATIC", "SHARED", "OBJECT", "MODULE", "INTERFACE", "PUBLIC", "PRIVATE",
      "EXCLUDE_FROM_ALL", "ALIAS", "IMPORTED", "GLOBAL", "WIN32", "MACOSX_BUNDLE"};
  return keywords.contains(argument) || argument.find("${") != std::string_view::npos ||
         argument.find("$<") != std::string_view::npos;
}

// Works on the text alone without touching the disk, so it also serves for paths that don't exist.
// Normalizing first makes ../Log.cpp named in storage/server come out as storage/Log.cpp.
std::string Relative(const fs::path& root, const fs::path& path) {
  return path.lexically_normal().lexically_relative(root).generic_string();
}

void ReadLists(Tree& tree, const fs::path& listFile) {
  const std::string folder = Relative(tree.Root, listFile.parent_path());
  const std::string list = Relative(tree.Root, listFile);
  for (const Command& command : ParseCommands(ReadFile(listFile))) {
    if (command.Arguments.empty()) continue;
    const std::string& name = command.Arguments.front();
    if (command.Name == "add_library" || command.Name == "add_executable") {
      // operator[] creates the target or finds the one an earlier link command made, so Links
      // already gathered are kept.
      Target& target = tree.Targets[name];
      target.Name = name;
      target.Folder = folder;
      target.ListFile = list;
      for (std::size_t i = 1; i < command.Arguments.size(); ++i) {
        if (IsKeyword(command.Arguments[i])) continue;
        tree.OwnerOfSource[Relative(tree.Root, listFile.parent_path() / command.Arguments[i])] = name;
      }
    } else if (command.Name == "target_link_libraries") {
      Target& target = tree.Targets[name];
      target.Name = name;
      target.ListFile = list;
      target.LinkLine = command.Line;
      for (std::size_t i = 1; i < command.Arguments.size(); ++i) {
        if (!IsKeyword(command.Arguments[i])) target.Links.push_back(command.Arguments[i]);
      }
    }
  }
}

// A header belongs to the library that builds the source beside it.
std::optional<std::string> OwnerOf(const Tree& tree, const std::string& file) {
  // A source listed in a target is found directly; otherwise the extension is swapped, so
  // storage/File.h belongs to the target that lists storage/File.cpp. With no such source the
  // header has no owner, and CheckFile looks through it instead.
  const auto direct = tree.OwnerOfSource.find(file);
  if (direct != tree.OwnerOfSource.end()) return direct->second;
  const fs::path path(file);
  for (const char* extension : {".cpp", ".cc"}) {
    const auto found = tree.OwnerOfSource.find(fs::path(path).replace_extension(extension).generic_string());
    if (found != tree.OwnerOfSource.end()) return found->second;
  }
  return std::nullopt;
}

// The project libraries a target links, directly or through others.
std::set<std::string> Reachable(const Tree& tree, const std::string& name) {
  // The target itself is included, which lets its files include its own headers. PUBLIC and
  // PRIVATE links are followed alike, since the keywords were dropped on reading.
  std::set<std::string> seen{name};
  std::vector<std::string> pending{name};
  while (!pending.empty()) {
    const auto found = tree.Targets.find(pending.back());
    pending.pop_back();
    if (found == tree.Targets.end()) continue;
    for (const std::string& link : found->second.Links) {
      // Only a name new to the set is queued, so targets that link each other in a circle don't
      // loop forever.
      if (tree.Targets.contains(link) && seen.insert(link).second) pending.push_back(link);
    }
  }
  return seen;
}

// Project includes only: those naming a file of the tree, from the root or
// from the including file's folder.
std::vector<Include> IncludesOf(const Tree& tree, const std::string& file) {
  std::vector<Include> includes;
  std::istringstream text(ReadFile(tree.Root / file));
  std::string line;
  for (int number = 1; std::getline(text, line); ++number) {
    // Blanks are allowed before and after the #, as in "#  include". A line starting with // has
    // another first character and is passed over.
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    const std::size_t open = line.find_first_of("\"<", at + 7);
    if (open == std::string::npos) continue;
    const std::size_t close = line.find(line[open] == '"' ? '"' : '>', open + 1);
    if (close == std::string::npos) continue;
    const std::string named = line.substr(open + 1, close - open - 1);
    // The root is tried first and the first match wins, giving one entry per include line. A name
    // found in neither place, such as a standard header, is left out.
    for (const fs::path& base : {tree.Root, (tree.Root / file).parent_path()}) {
      if (fs::is_regular_file(base / named)) {
        includes.push_back({number, Relative(tree.Root, base / named)});
        break;
      }
    }
  }
  return includes;
}

std::string LayerOrder() {
  std::string order;
  for (const char* layer : Layers) order += (order.empty() ? "" : " -> ") + std::string(layer);
  return order;
}

// A library in a folder below its layer's (storage/server) is a room of the
// layer: outside the room's folder only a library that links it by name may
// include it, so that what the room holds stays behind the one place that
// chose it and reaches nothing above through a link on the way.
std::optional<std::string> RoomRefusal(const Tree& tree, const std::string& file,
                                       const std::optional<std::string>& owner,
                                       const std::string& header) {
  const std::optional<std::string> room = OwnerOf(tree, header);
  if (!room) return std::nullopt;
  // A folder without a slash is a layer's own and holds no room. The slash added for the prefix
  // test keeps storage/server2 from passing as part of storage/server.
  const std::string& folder = tree.Targets.at(*room).Folder;
  if (folder.find('/') == std::string::npos || file.starts_with(folder + "/")) return std::nullopt;
  if (owner) {
    // Only direct links count here, unlike in the check against Reachable: a room reached through
    // another library stays refused.
    const std::vector<std::string>& links = tree.Targets.at(*owner).Links;
    if (*owner == *room || std::find(links.begin(), links.end(), *room) != links.end())
      return std::nullopt;
  }
  return "includes " + header + " of the room " + *room +
         ", which only a library that links it by name may include";
}

// Each include goes through the layer, room and link checks in that order, and the first of them
// that refuses ends the work on it. The file must lie in a layer, because its rank is used without
// a test; CheckTree passes only such files.
void CheckFile(const Tree& tree, const std::string& file, std::vector<Finding>& findings) {
  const int rank = *RankOf(file);
  const std::optional<std::string> owner = OwnerOf(tree, file);
  const std::set<std::string> allowed = owner ? Reachable(tree, *owner) : std::set<std::string>{};

  for (const Include& include : IncludesOf(tree, file)) {
    const std::optional<int> includedRank = RankOf(include.Path);
    if (!includedRank) {
      findings.push_back({file, include.Line, "includes " + include.Path + ", which is outside the layers"});
      continue;
    }
    if (*includedRank > rank) {
      findings.push_back({file, include.Line,
                          "includes " + include.Path + ": " + TopFolder(file) +
                              " may not include from " + TopFolder(include.Path) +
                              " (layers from the bottom: " + LayerOrder() + ")"});
      continue;
    }
    if (const std::optional<std::string> refused = RoomRefusal(tree, file, owner, include.Path)) {
      findings.push_back({file, include.Line, *refused});
      continue;
    }
    // The layer and room rules have been applied by now; the link rule needs a library whose links
    // can be looked up.
    if (!owner) continue;
    // A header without a library of its own is checked through: what it
    // includes, the including library includes.
    std::vector<std::string> through{include.Path};
    // Headers may include each other in a circle, so each is looked at once for every include
    // line.
    std::set<std::string> visited;
    while (!through.empty()) {
      const std::string header = through.back();
      through.pop_back();
      if (!visited.insert(header).second) continue;
      const std::optional<std::string> headerOwner = OwnerOf(tree, header);
      if (headerOwner) {
        if (!allowed.contains(*headerOwner)) {
          std::string message = "includes " + header + " of " + *headerOwner + ", which " + *owner +
                                " does not link";
          // If app/Main.cpp includes app/Util.h, which has no owner and includes net/Socket.h of a
          // library Main's target doesn't link, the finding names net/Socket.h but carries
          // Main.cpp's line, with app/Util.h as the way there.
          if (header != include.Path) message += " (through " + include.Path + ")";
          findings.push_back({file, include.Line, message});
        }
        // A header with an owner isn't opened further: its own includes are checked against its
        // owner's links when that file has its turn.
        continue;
      }
      for (const Include& inner : IncludesOf(tree, header)) through.push_back(inner.Path);
    }
  }
}

// The entry of Namespaces for a file: the longest folder it lies in.
const FolderNamespace* NamespaceEntryOf(std::string_view file) {
  const FolderNamespace* found = nullptr;
  for (const FolderNamespace& entry : Namespaces) {
    const std::string_view folder = entry.Folder;
    // The size test comes first so that the index is within the file's path, and the slash must
    // follow so that "storage" doesn't match "storage2/File.h".
    if (file.size() <= folder.size() || !file.starts_with(folder) || file[folder.size()] != '/') continue;
    if (found == nullptr || folder.size() > std::string_view(found->Folder).size()) found = &entry;
  }
  return found;
}

struct Token {
  std::string Text;
  int Line = 0;
};

// Words and punctuation of the code, without comments and literals, so
// that a namespace named in a comment or a string does not count.
std::vector<Token> CodeTokens(const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  std::size_t at = 0;
  // Moves past the next occurrence of the end mark, or to the end of the text if there is none,
  // adding the newlines passed to the line count. A // comment therefore takes its newline with
  // it.
  const auto skipPast = [&](std::string_view end) {
    const std::size_t found = text.find(end, at);
    const std::size_t stop = found == std::string::npos ? text.size() : found + end.size();
    line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at),
                                        text.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
    at = stop;
  };
  const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (at < text.size()) {
    const char c = text[at];
    if (text.compare(at, 2, "//") == 0) {
      skipPast("\n");
    } else if (text.compare(at, 2, "/*") == 0) {
      skipPast("*/");
    } else if (c == '"' || c == '\'') {
      // A backslash steps over the character after it, so an escaped quote doesn't end the
      // literal.
      for (++at; at < text.size() && text[at] != c && text[at] != '\n';) at += text[at] == '\\' ? 2 : 1;
      ++at;
    } else if (isWord(c)) {
      // The word's first character decides what a quote means: in 1'000 it belongs to the number,
      // while in u'x' it ends the word u and begins a literal.
      const std::size_t start = at;
      // A number's digit separators (1'000) are part of it.
      while (at < text.size() && (isWord(text[at]) || (text[at] == '\'' && std::isdigit(text[start]) &&
                                                       at + 1 < text.size() && isWord(text[at + 1])))) {
        ++at;
      }
      const std::string word = text.substr(start, at - start);
      const bool raw = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
      if (raw && at < text.size() && text[at] == '"') {
        const std::size_t open = text.find('(', at);
        if (open == std::string::npos) break;
        // For R"x(text)x" the delimiter is x, so the literal ends at )x" and quotes or parentheses
        // inside it don't matter. The search starts at the opening parenthesis, past the
        // delimiter.
        const std::string delimiter = text.substr(at + 1, open - at - 1);
        at = open;
        skipPast(")" + delimiter + "\"");
      } else {
        tokens.push_back({word, line});
      }
    } else if (text.compare(at, 2, "::") == 0) {
      tokens.push_back({"::", line});
      at += 2;
    } else {
      if (c == '\n') ++line;
      if (!std::isspace(static_cast<unsigned char>(c))) tokens.push_back({std::string(1, c), line});
      ++at;
    }
  }
  return tokens;
}

struct OpenedNamespace {
  int Line = 0;
  std::string Name;  // in full: A::B for namespace B inside namespace A
};

// The named namespaces a file opens (an anonymous one adds no name).
std::vector<OpenedNamespace> NamespacesOpened(const std::string& text) {
  std::vector<OpenedNamespace> opened;
  // Braces of classes and functions are pushed as well, so that each closing brace takes off the
  // entry of its own opening one.
  std::vector<std::string> scopes;  // a name for each open brace, empty for all but named namespaces
  const std::vector<Token> tokens = CodeTokens(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Text == "}") {
      if (!scopes.empty()) scopes.pop_back();
    } else if (tokens[i].Text == "{") {
      scopes.emplace_back();
    } else if (tokens[i].Text == "namespace") {
      std::string name;
      std::size_t next = i + 1;
      for (; next < tokens.size() && tokens[next].Text != "{" && tokens[next].Text != "=" &&
             tokens[next].Text != ";";
           ++next) {
        // The tokens are joined without spaces, so A, ::, B becomes A::B, and "namespace A::inline
        // B" gives the same name.
        if (tokens[next].Text != "inline") name += tokens[next].Text;
      }
      // An alias (namespace fs = ...) or a using directive opens nothing.
      if (next == tokens.size() || tokens[next].Text != "{") continue;
      std::string full;
      for (const std::string& scope : scopes) {
        if (!scope.empty()) full += scope + "::";
      }
      // Inside "namespace Storage {", a nested "namespace File {" is recorded as Storage::File,
      // after Storage itself was recorded at its own line.
      full += name;
      if (!name.empty()) opened.push_back({tokens[i].Line, full});
      // An anonymous namespace is pushed with an empty name: its brace must be matched, but it
      // adds nothing to the names inside it.
      scopes.push_back(name);
      // Jumps to the brace just pushed, which the loop would otherwise push a second time.
      i = next;
    }
  }
  return opened;
}

void CheckNamespaces(const Tree& tree, const std::string& file, std::vector<Finding>& findings) {
  const FolderNamespace* entry = NamespaceEntryOf(file);
  if (entry == nullptr) return;
  const std::string expected = entry->Namespace;
  for (const OpenedNamespace& opened : NamespacesOpened(ReadFile(tree.Root / file))) {
    // With Storage::File expected, Storage::File and Storage::File::Detail are inside. Comparing
    // with the :: added keeps Storage::Files out.
    const bool inside = opened.Name == expected || opened.Name.starts_with(expected + "::");
    const bool around = expected.starts_with(opened.Name + "::");  // Storage holding Storage::File
    if (inside || around) continue;
    findings.push_back({file, opened.Line,
                        "declares namespace " + opened.Name + "; the code of " + entry->Folder + "/ is in " +
                            expected});
  }
}

// Judges direct links by the layers of the two targets' folders; a link within one layer is
// allowed. Names that aren't targets of the tree are skipped.
void CheckLinks(const Tree& tree, std::vector<Finding>& findings) {
  for (const auto& [name, target] : tree.Targets) {
    const std::optional<int> rank = RankOf(target.Folder);
    if (!rank) continue;
    for (const std::string& link : target.Links) {
      const auto found = tree.Targets.find(link);
      if (found == tree.Targets.end()) continue;
      const std::optional<int> linkRank = RankOf(found->second.Folder);
      if (linkRank && *linkRank > *rank) {
        findings.push_back({target.ListFile, target.LinkLine,
                            name + " links " + link + " of the " + Layers[*linkRank] +
                                " layer, above its own (" + Layers[*rank] + ")"});
      }
    }
  }
}

}  // namespace

std::vector<Finding> CheckTree(const fs::path& root) {
  Tree tree;
  tree.Root = root.lexically_normal();
  std::vector<std::string> files;
  for (const char* layer : Layers) {
    // A layer without a folder is passed over, since the directory iterator would throw on a
    // missing path.
    if (!fs::is_directory(tree.Root / layer)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(tree.Root / layer)) {
      if (!entry.is_regular_file()) continue;
      if (entry.path().filename() == "CMakeLists.txt") {
        ReadLists(tree, entry.path());
      } else if (IsSource(entry.path())) {
        files.push_back(Relative(tree.Root, entry.path()));
      }
    }
  }
  // Directory iteration has no defined order; sorting makes the findings come out in the same
  // order on each run.
  std::sort(files.begin(), files.end());
  std::vector<Finding> findings;
  CheckLinks(tree, findings);
  for (const std::string& file : files) {
    CheckFile(tree, file, findings);
    CheckNamespaces(tree, file, findings);
  }
  return findings;
}

std::string Describe(const Finding& finding) {
  return finding.File + ":" + std::to_string(finding.Line) + ": " + finding.Message;
}

}  // namespace LayerCheck
