#include "screens/TextHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "os/SystemIo.h"
#include "screens/KeyChoice.h"
#include "text/DecimalText.h"
#include "storage/IoResult.h"
#include "os/ResultCodes.h"

namespace Dialog {

Runtime::Text PadRight(std::string_view text, std::uint8_t width) {
  if (text.size() >= width) return Runtime::MakeText(text.substr(0, width));
  return Runtime::Concat(text, RepeatChar(' ', static_cast<std::uint8_t>(width - text.size())).View());
}

Runtime::Text NumberText(std::int32_t value) { return Runtime::MakeText(Runtime::DecimalText(value)); }

bool FileExists(std::string_view name) {
  // The same access the files are used with: an existing file, for reading
  // and writing, never created. Both steps are unchecked; their result is
  // taken and dropped, so the probe never stops the program.
  // A file with no write permission bit counts as absent even for root, who
  // could open it: it is read-only here whoever runs the program.
  const std::string path(name);
  const SystemIo::Opened opened = SystemIo::Open(path.c_str(), O_RDWR | O_CLOEXEC);
  bool writable = true;
  if (opened.Error != 0) {
    Runtime::SetResult(Runtime::CodeForErrno(opened.Error));
    Runtime::SetResult(Runtime::Code::FileNotOpen);  // the close of a file never opened
  } else {
    struct stat status;
    writable = SystemIo::Status(opened.Handle, status) == 0 && SystemIo::HasWriteBit(status);
    if (const int error = SystemIo::Close(opened.Handle); error != 0)
      Runtime::SetResult(Runtime::CodeForErrno(error));
  }
  return Runtime::IoResult() == 0 && writable;
}

}  // namespace Dialog
