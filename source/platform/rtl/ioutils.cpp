/*
 * Resolves and manipulates POSIX paths, and reads, copies, moves and deletes files and folders.
 * The special-folder getters all check a process-wide override table first, then an environment
 * variable or an account lookup, then a fixed fallback under the home folder. The table is guarded
 * by one mutex, so SetFolderOverride may be called from any thread. File-system failures are
 * turned into EInOutError through Failure, which puts the action, the quoted path and the system's
 * message in one text.
 */
#include "rtl/ioutils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/random.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace fs = std::filesystem;

namespace {

std::mutex gOverridesLock;
// One slot per TSpecialFolder value, indexed by the enum's number (0 to 7); an empty string means
// no override.
std::array<std::string, 8> gOverrides;

std::string FolderOverride(TSpecialFolder AFolder) {
  std::lock_guard lock(gOverridesLock);
  // Returns a copy taken under the lock, so a concurrent SetFolderOverride cannot change the
  // string the caller holds.
  return gOverrides[static_cast<size_t>(AFolder)];
}

// An environment variable's value, or "" when it is unset or not an absolute path (relative
// values are invalid for the XDG folder variables and would depend on the current folder).
std::string AbsoluteFromEnvironment(const char* AName) {
  const char* value = std::getenv(AName);
  // Only the first character is checked: "/x" is kept, while "x" and "" both give "", which the
  // callers treat as unset.
  return value && value[0] == PathDelim ? std::string(value) : std::string();
}

// The override, else the XDG variable, else <home>/AFallback.
std::string UserFolder(TSpecialFolder AFolder, const char* AVariable, const char* AFallback) {
  if (std::string path = FolderOverride(AFolder); !path.empty())
    return path;
  if (std::string path = AbsoluteFromEnvironment(AVariable); !path.empty())
    return path;
  return TPath::Combine(TPath::GetHomePath(), AFallback);
}

EInOutError Failure(const std::string& AWhat, const std::string& APath, const std::error_code& AError) {
  // For example ("Cannot delete file", "/a/b", ENOENT's code) gives: Cannot delete file "/a/b".
  // followed by the system's text for that error.
  return EInOutError(AWhat + " \"" + APath + "\". " + AError.message());
}

EInOutError Failure(const std::string& AWhat, const std::string& APath, std::errc AError) {
  return Failure(AWhat, APath, std::make_error_code(AError));
}

// The position of the extension's dot in a file name, or npos.
size_t ExtensionDot(const std::string& AFileName) {
  const size_t dot = AFileName.rfind('.');
  // A dot at position 0 starts a hidden name rather than an extension: ".profile" gives npos, "a."
  // gives 1 and "a.tar.gz" gives 5.
  return dot == 0 ? std::string::npos : dot;
}

// The length of the folder part of APath, delimiter included.
size_t FileNameStart(const std::string& APath) {
  const size_t delimiter = APath.rfind(PathDelim);
  // "/x/y" gives 3 and "y" gives 0, so substr(0, start) is the folder with its delimiter and
  // substr(start) is the name.
  return delimiter == std::string::npos ? 0 : delimiter + 1;
}

uint32_t NameHash(std::string_view AName) {
  // Each byte is XORed into the hash, which is then multiplied by the second constant modulo 2^32.
  // The result depends on every byte of the name, so two long names that share their first bytes
  // still get different marks.
  uint32_t hash = 2166136261u;
  for (const char c : AName)
    hash = (hash ^ uint8_t(c)) * 16777619u;
  return hash;
}

} // namespace

std::string CompanionStem(const std::string& AName, size_t AExtraBytes) {
  // "~<8 hex>": the mark of a shortened stem.
  constexpr size_t NameHashBytes = 9;
  // A name that fits with its marks is used as it is, so short names keep readable companions.
  if (AName.size() + AExtraBytes <= MaxFileNameBytes)
    return AName;
  // The std::min keeps the subtraction from wrapping when AExtraBytes is huge. For the journal,
  // AExtraBytes is 17, so a 300-byte name keeps 255 - 26 = 229 bytes, and 229 + 9 + 17 = 255.
  size_t keep = MaxFileNameBytes - std::min(MaxFileNameBytes, AExtraBytes + NameHashBytes);
  // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut never splits a multi-byte
  // character. AName[keep] is in range because keep is below AName.size() whenever this branch
  // runs.
  while (keep > 0 && (uint8_t(AName[keep]) & 0xC0) == 0x80)
    --keep;
  char hash[NameHashBytes + 1];
  // Exactly nine characters plus the terminator, which fills the buffer.
  std::snprintf(hash, sizeof(hash), "~%08x", NameHash(AName));
  std::string stem = AName.substr(0, keep);
  stem.append(hash);
  return stem;
}

std::string IncludeTrailingPathDelimiter(const std::string& APath) {
  return APath.empty() || APath.back() == PathDelim ? APath : APath + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& APath) {
  // The size check keeps "/" as "/" and leaves "" unchanged.
  return APath.size() > 1 && APath.back() == PathDelim ? APath.substr(0, APath.size() - 1) : APath;
}

// TPath

std::string TPath::Combine(const std::string& APath1, const std::string& APath2) {
  if (APath2.empty())
    return APath1;
  // An absolute second part replaces the first: Combine("/a", "/b") is "/b".
  if (APath1.empty() || APath2.front() == PathDelim)
    return APath2;
  return IncludeTrailingPathDelimiter(APath1) + APath2;
}

std::string TPath::Combine(const std::string& APath1, const std::string& APath2, const std::string& APath3) {
  return Combine(Combine(APath1, APath2), APath3);
}

// Iterative, with one backtrack point: the last '*' seen and the name position it stood at.
bool MatchesMask(std::string_view AName, std::string_view AMask) {
  constexpr size_t None = std::string_view::npos;
  // "star" is the mask index of the last '*' and "resume" the name index that star has absorbed up
  // to. On a mismatch, the '*' swallows one more character and matching restarts just after it.
  size_t name = 0, mask = 0, star = None, resume = 0;
  while (name < AName.size()) {
    if (mask < AMask.size() && AMask[mask] == '*') {
      star = mask++;
      resume = name;
    } else if (mask < AMask.size() &&
               (AMask[mask] == '?' || AsciiUpper(AMask[mask]) == AsciiUpper(AName[name]))) {
      ++name;
      ++mask;
    } else if (star != None) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  // After the name is used up, any trailing stars match the empty rest: "ab" matches "ab**" but
  // not "ab?".
  while (mask < AMask.size() && AMask[mask] == '*')
    ++mask;
  return mask == AMask.size();
}

std::string TPath::GetFileName(const std::string& APath) {
  return APath.substr(FileNameStart(APath));
}

std::string TPath::GetExtension(const std::string& APath) {
  const std::string name = GetFileName(APath);
  const size_t dot = ExtensionDot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string TPath::GetFileNameWithoutExtension(const std::string& APath) {
  const std::string name = GetFileName(APath);
  return name.substr(0, ExtensionDot(name));
}

std::string TPath::ChangeExtension(const std::string& APath, const std::string& AExtension) {
  // The folder part is kept as it was, so only the name's extension changes:
  // ChangeExtension("d.x/a.b", "c") gives "d.x/a.c".
  std::string result = APath.substr(0, FileNameStart(APath)) + GetFileNameWithoutExtension(APath);
  if (AExtension.empty())
    return result;
  // The extension is appended with its dot. A hidden name keeps its whole text: ".profile" with
  // "txt" gives ".profile.txt".
  return result + (AExtension.front() == '.' ? AExtension : "." + AExtension);
}

std::string TPath::GetDirectoryName(const std::string& APath) {
  const size_t start = FileNameStart(APath);
  // Handles a name without a folder ("" for "a") and a file in the root ("/" for "/a"). Deeper
  // paths drop the delimiter: "/x/y" gives "/x".
  if (start <= 1)
    return APath.substr(0, start);
  return APath.substr(0, start - 1);
}

std::string TPath::GetTempPath() {
  std::string path = FolderOverride(TSpecialFolder::Temp);
  if (path.empty())
    path = AbsoluteFromEnvironment("TMPDIR");
  return IncludeTrailingPathDelimiter(path.empty() ? "/tmp" : path);
}

std::string TPath::GetTempFileName() {
  // GetTempPath always ends with a delimiter, so this concatenation needs no Combine.
  std::string name = GetTempPath() + "tmpXXXXXX";
  // mkostemp replaces the six X's in the buffer in place with a unique suffix and creates the file
  // exclusively, so the returned name is that of the file made.
  const int handle = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0)
    throw Failure("Cannot create a temporary file in", GetTempPath(),
                  std::error_code(errno, std::generic_category()));
  ::close(handle);
  return name;
}

std::string TPath::GetRandomFileName() {
  static constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above 252 are skipped so that every character is equally likely (252 = 7 * 36).
  std::string name;
  // A batch of 16 bytes may not yield enough accepted bytes, so more batches are drawn until the
  // name has its 12 characters: 8 letters or digits, the dot, then 3 more.
  while (name.size() < 12) {
    uint8_t bytes[16];
    SystemRandomBytes(bytes, sizeof bytes);
    for (const uint8_t byte : bytes) {
      // The dot goes in when exactly eight characters have been taken; the size then becomes 9, so
      // this fires once.
      if (name.size() == 8)
        name += '.';
      if (byte < 252 && name.size() < 12)
        name += Alphabet[byte % 36];
    }
  }
  return name;
}

std::string TPath::GetHomePath() {
  if (std::string path = FolderOverride(TSpecialFolder::Home); !path.empty())
    return path;
  if (std::string path = AbsoluteFromEnvironment("HOME"); !path.empty())
    return path;
  // Used only when neither the override nor an absolute $HOME is set; getpwuid may return null for
  // an account with no entry, which falls through to the exception.
  if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
    return account->pw_dir;
  throw EInOutError("Cannot find the home folder");
}

std::string TPath::GetDocumentsPath() {
  return UserFolder(TSpecialFolder::Documents, "XDG_DOCUMENTS_DIR", "Documents");
}

std::string TPath::GetDownloadsPath() {
  return UserFolder(TSpecialFolder::Downloads, "XDG_DOWNLOAD_DIR", "Downloads");
}

std::string TPath::GetSharedDocumentsPath() {
  std::string path = FolderOverride(TSpecialFolder::SharedDocuments);
  // With no override of their own, both shared folders follow the public folder, including its
  // override.
  return path.empty() ? GetPublicPath() : path;
}

std::string TPath::GetSharedDownloadsPath() {
  std::string path = FolderOverride(TSpecialFolder::SharedDownloads);
  return path.empty() ? GetPublicPath() : path;
}

std::string TPath::GetPublicPath() {
  return UserFolder(TSpecialFolder::Public, "XDG_PUBLICSHARE_DIR", "Public");
}

std::string TPath::GetExecutablePath() {
  if (std::string path = FolderOverride(TSpecialFolder::Executable); !path.empty())
    return path;
  std::error_code error;
  // /proc/self/exe is a link to the running executable's file; parent_path then drops the file
  // name, which leaves no trailing delimiter.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error)
    throw Failure("Cannot find the executable", "/proc/self/exe", error);
  return exe.parent_path().string();
}

void TPath::SetFolderOverride(TSpecialFolder AFolder, const std::string& APath) {
  std::lock_guard lock(gOverridesLock);
  // Unlike FolderOverride, at() raises std::out_of_range for a value outside the eight slots.
  gOverrides.at(static_cast<size_t>(AFolder)) = APath;
}

// TFile

bool TFile::CreateProbe(const std::string& APath) {
  // O_EXCL makes the open fail on any existing name, including a dangling link. Mode 0600 and the
  // immediate unlink mean the probe leaves nothing behind on success.
  const int handle = ::open(APath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (handle < 0)
    return false;
  ::close(handle);
  ::unlink(APath.c_str());
  return true;
}

bool TFile::Exists(const std::string& APath) {
  std::error_code error;
  // Follows links, so a link to a regular file counts. The error_code overload makes an unreadable
  // path report false instead of throwing.
  return fs::is_regular_file(APath, error);
}

void TFile::Delete(const std::string& APath) {
  std::error_code error;
  // symlink_status looks at a link itself, so a link (even one to a folder) is removed rather than
  // its target.
  const fs::file_status status = fs::symlink_status(APath, error);
  if (!fs::exists(status))
    return;
  if (fs::is_directory(status))
    throw Failure("Cannot delete file", APath, std::errc::is_a_directory);
  // remove returns false with no error when the entry disappeared meanwhile, which is treated as
  // done.
  if (!fs::remove(APath, error) && error)
    throw Failure("Cannot delete file", APath, error);
}

void TFile::Copy(const std::string& ASource, const std::string& ADest, bool AOverwrite) {
  std::error_code error;
  const auto options = AOverwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
  if (!fs::copy_file(ASource, ADest, options, error) || error)
    throw Failure("Cannot copy file", ASource + "\" to \"" + ADest, error);
}

void TFile::Move(const std::string& ASource, const std::string& ADest) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(ADest, error)))
    throw Failure("Cannot move file", ASource + "\" to \"" + ADest, std::errc::file_exists);
  fs::rename(ASource, ADest, error);
  // rename cannot cross file systems; the fallback copies without overwrite, then deletes the
  // source, so the source stays until the copy has succeeded.
  if (error == std::errc::cross_device_link) {
    Copy(ASource, ADest);
    Delete(ASource);
    return;
  }
  if (error)
    throw Failure("Cannot move file", ASource + "\" to \"" + ADest, error);
}

void TFile::Replace(const std::string& ASource, const std::string& ADest) {
  std::error_code error;
  // A rename would turn a FIFO or a device into a regular file: only a file, a link (itself
  // replaced) or nothing is replaced.
  const fs::file_type type = fs::symlink_status(ADest, error).type();
  if (type != fs::file_type::not_found && type != fs::file_type::regular && type != fs::file_type::symlink &&
      type != fs::file_type::directory && !error)
    throw EInOutError("Cannot replace \"" + ADest + "\" with \"" + ASource + "\": it is not a regular file");
  // The status lookup may have set error for a missing ADest; it is cleared so that only rename's
  // own result is tested next.
  error.clear();
  fs::rename(ASource, ADest, error);
  if (error)
    throw Failure("Cannot replace file", ASource + "\" with \"" + ADest, error);
}

TBytes TFile::ReadAllBytes(const std::string& APath) {
  auto stream = MakeOwned<TFileStream>(APath, fmOpenRead | fmShareDenyWrite);
  TBytes bytes(static_cast<size_t>(stream->GetSize()));
  // Shrinks the buffer to what was read, in case the file became shorter after its size was taken.
  bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  // Files of the kernel's pseudo file systems report size 0 and still have content; a file may
  // also have grown since its size was taken.
  uint8_t chunk[4096];
  // Reads until Read returns 0, appending up to 4096 bytes each time.
  while (const int64_t count = stream->Read(chunk, sizeof chunk))
    bytes.insert(bytes.end(), chunk, chunk + count);
  return bytes;
}

std::string TFile::ReadAllText(const std::string& APath) {
  const TBytes bytes = ReadAllBytes(APath);
  // Only the three-byte UTF-8 mark is dropped; any other leading bytes are kept.
  const bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  return std::string(bytes.begin() + (bom ? 3 : 0), bytes.end());
}

int64_t TFile::GetSize(const std::string& APath) {
  std::error_code error;
  const uintmax_t size = fs::file_size(APath, error);
  if (error)
    throw Failure("Cannot get the size of file", APath, error);
  return static_cast<int64_t>(size);
}

// TDirectory

bool TDirectory::Exists(const std::string& APath) {
  std::error_code error;
  return fs::is_directory(APath, error);
}

void TDirectory::CreateDirectory(const std::string& APath) {
  std::error_code error;
  fs::create_directories(APath, error);
  if (error)
    throw Failure("Cannot create directory", APath, error);
  // create_directories reports no error when the name already exists, even as a file, so the
  // result is checked here.
  if (!Exists(APath))
    throw Failure("Cannot create directory", APath, std::errc::not_a_directory);
}

void TDirectory::Delete(const std::string& APath, bool ARecursive) {
  std::error_code error;
  // A link to a folder fails the is_directory test on its own status and is refused rather than
  // followed.
  const fs::file_status status = fs::symlink_status(APath, error);
  if (!fs::exists(status))
    return;
  if (!fs::is_directory(status))
    throw Failure("Cannot delete directory", APath, std::errc::not_a_directory);
  if (ARecursive)
    fs::remove_all(APath, error);
  else
    fs::remove(APath, error);
  if (error)
    throw Failure("Cannot delete directory", APath, error);
}

std::vector<std::string> TDirectory::GetFiles(const std::string& APath, const std::string& APattern) {
  std::error_code error;
  // An unreadable or missing folder raises here, before any entry is listed.
  fs::directory_iterator entries(APath, error);
  if (error)
    throw Failure("Cannot list directory", APath, error);
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // fnmatch with no flags lets '*' match a leading dot. An entry whose type lookup fails sets
    // error, and that error only makes the entry be skipped.
    if (entry.is_regular_file(error) && ::fnmatch(APattern.c_str(), name.c_str(), 0) == 0)
      files.push_back(TPath::Combine(APath, name));
  }
  // The directory order is not specified, so the paths are sorted to give a byte-wise order.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace rtl
