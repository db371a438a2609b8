#pragma once
// Where a base lives: a file (with its passenger log beside it) or a
// database server named by a connection URI. A plain choice, made once from
// the name the user gave.
#include <string>
#include <string_view>

namespace Base {

enum class HomeKind { File, Server };

// "postgresql://..." or "postgres://..."; anything else names a file.
bool IsServerName(std::string_view name);
HomeKind HomeOf(std::string_view name);

// The name for messages: a URI without its password.
std::string ShownName(std::string_view name);

// The passenger log that belongs to a base file: vorla.txt in its folder.
std::string LogBeside(std::string_view baseFile);

}  // namespace Base
