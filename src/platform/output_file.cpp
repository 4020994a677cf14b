// What an OutputFile is on every system; its writes, its commit and its clean-up are
// each system's own (system_posix.cpp, system_windows.cpp). -1 is no handle on both.
#include <utility>

#include "platform/system.h"

namespace kel {

OutputFile::OutputFile(intptr_t handle, std::string path, std::string temporary, bool executable)
    : handle_(handle),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      executable_(executable) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      executable_(other.executable_),
      failed_(other.failed_),
      failure_(std::move(other.failure_)) {
    other.handle_ = -1;
}

}  // namespace kel
