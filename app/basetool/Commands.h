#pragma once
// The commands; each returns the process's exit status.
#include <string>

namespace BaseTool {

enum class Format { Csv, Json };

int RunInit(const std::string& base);
int RunCheck(const std::string& base);
int RunRepair(const std::string& base);
int RunExport(const std::string& base, Format format);
int RunImport(const std::string& input, const std::string& base, Format format);
int RunBookings(const std::string& log, Format format);
int RunCopy(const std::string& source, const std::string& destination);

}  // namespace BaseTool
