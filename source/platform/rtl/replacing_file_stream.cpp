#include "rtl/replacing_file_stream.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/ioutils.h"
#include "rtl/random.h"
#include "rtl/sysutils.h"

namespace rtl {

RTL_DEFINE_CLASS(TReplacingFileStream, "System.Classes")

namespace {

// A symbolic link is followed to the file it names, so the save replaces that file and the link
// keeps pointing at it; a dangling link or any other name is taken as it is.
std::string ReplacedNameFor(const std::string& AFileName) {
  std::error_code error;
  if (!std::filesystem::is_symlink(AFileName, error))
    return AFileName;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(AFileName, error);
  return error ? AFileName : resolved.string();
}

std::string TempNameFor(const std::string& AFileName) {
  uint32_t bits = 0;
  SystemRandomBytes(&bits, sizeof(bits));
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), ".%08x.tmp", bits);
  return AFileName + suffix;
}

// The rename is itself made durable by flushing the folder that holds it; where the system
// refuses that (some file systems do), the new file is still whole, only its name may lag.
void FlushFolderOf(const std::string& AFileName) {
  const std::string folder = TPath::GetDirectoryName(AFileName);
  const int handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0)
    return;
  ::fsync(handle);
  ::close(handle);
}

} // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& AFileName)
    : FFileName(AFileName), FReplacedName(ReplacedNameFor(AFileName)),
      FTempFileName(TempNameFor(FReplacedName)),
      FFile(std::make_unique<TFileStream>(FTempFileName, fmCreate)) {}

TReplacingFileStream::~TReplacingFileStream() {
  if (!FFile)
    return;
  FFile.reset();
  try {
    TFile::Delete(FTempFileName);
  } catch (...) {
    // A destructor must not raise; the temporary stays behind in the worst case.
  }
}

TFileStream& TReplacingFileStream::File() {
  if (!FFile)
    throw EStreamError("TReplacingFileStream: the stream is committed");
  return *FFile;
}

void TReplacingFileStream::Commit() {
  TFileStream& file = File();
  try {
    // A replaced file keeps its permissions; a new one gets those the process creates files with.
    struct stat status;
    if (::stat(FReplacedName.c_str(), &status) == 0)
      ::fchmod(file.Handle(), status.st_mode & 07777);
    while (::fsync(file.Handle()) != 0)
      if (errno != EINTR)
        throw EWriteError("Cannot flush file \"" + FTempFileName + "\". " +
                          std::system_category().message(errno));
    FFile.reset();
    TFile::Replace(FTempFileName, FReplacedName);
  } catch (...) {
    FFile.reset();
    TFile::Delete(FTempFileName);
    throw;
  }
  FlushFolderOf(FReplacedName);
}

} // namespace rtl
