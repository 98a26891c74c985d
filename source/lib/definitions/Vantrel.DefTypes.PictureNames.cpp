// The names of a model file's pictures: what a .v3d save stores and where a load looks.

#include "definitions/Vantrel.DefTypes.PictureNames.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.h"
#include "rtl/ioutils.h"
#include "rtl/net_encoding.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// Each thread has its own innermost scope, so a load on one thread never sees a scope of another;
// scopes chain back through FPrevious.
thread_local const TModelFileScope* InnermostModelFile = nullptr;

// AFolder with one trailing "/".
std::string WithSeparator(std::string AFolder) {
  // An empty folder comes back as "/".
  if (AFolder.empty() || AFolder.back() != '/')
    AFolder += '/';
  return AFolder;
}

// The path of AFile relative to AFolder when it lies under it ("/" separated), else empty.
std::string RelativeUnder(const fs::path& AFile, const fs::path& AFolder) {
  // lexically_relative gives an empty path when the two paths cannot be related, for example when
  // their roots differ.
  const fs::path relative = AFile.lexically_relative(AFolder);
  if (relative.empty() || relative.is_absolute())
    return {};
  // A file beside or above the folder comes out with a ".." part, for example /m/x.png against
  // /m/sub/ gives "../x.png", and so counts as not under it.
  for (const fs::path& part : relative)
    if (part == "..")
      return {};
  return relative.generic_string();
}

// The parts of a stored name split at "/" and "\\".
std::vector<std::string_view> NameParts(std::string_view AName) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one past the end so the last part is pushed; empty parts are kept, so "a//b" gives "a",
  // "", "b".
  for (size_t i = 0; i <= AName.size(); ++i)
    if (i == AName.size() || AName[i] == '/' || AName[i] == '\\') {
      parts.push_back(AName.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// Whether the relative folders of a stored name stay under the folder they are taken against: no
// absolute name, no drive, no ".." part.
bool StaysInside(std::string_view AName) {
  // Any ':' is refused, not only a drive letter after the first character.
  if (IsForeignAbsolutePath(AName) || AName.find(':') != std::string_view::npos)
    return false;
  for (std::string_view part : NameParts(AName))
    if (part == "..")
      return false;
  return true;
}

bool IsTextureAssetObject(const rtl::TJSONObject& AObject) {
  const std::string type = TCustomDef::GetJSONString(AObject, "Type");
  return type == "TVantrelTextureAsset" || type == "Vantrel.AssetsManager.TVantrelTextureAsset";
}

// Collects the stored names of the texture assets under AValue.
void CollectPictureNames(const rtl::TJSONValue* AValue, std::set<std::string>& ANames) {
  // Walks the whole tree, so a texture asset nested at any depth is found; stored names are
  // URL-decoded before they are compared.
  if (const auto* object = dynamic_cast<const rtl::TJSONObject*>(AValue)) {
    if (IsTextureAssetObject(*object) && TCustomDef::HasJSONValue(*object, "Filename"))
      ANames.insert(rtl::TNetEncoding::URL().Decode(TCustomDef::GetJSONString(*object, "Filename")));
    for (const rtl::TJSONPair* pair : *object)
      CollectPictureNames(pair->JsonValue(), ANames);
  } else if (const auto* array = dynamic_cast<const rtl::TJSONArray*>(AValue)) {
    for (const rtl::TJSONValue* element : *array)
      CollectPictureNames(element, ANames);
  }
}

} // namespace

std::string ModelFolderOf(std::string_view AModelFile) {
  const std::string folder = ForeignExtractFilePath(AModelFile);
  // A folder absolute on another OS, such as one with a drive letter, is returned as written; a
  // "/" folder goes on to be normalised.
  if (IsForeignAbsolutePath(folder) && folder[0] != '/')
    return folder;
  std::error_code error;
  // On failure the folder is used as given, still normalised and given a trailing "/".
  const fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), error);
  return WithSeparator((error ? fs::path(folder) : absolute).lexically_normal().generic_string());
}

std::string StoredPictureName(const TVantrelTextureAsset& AAsset, const std::string& AModelFolder) {
  if (AAsset.Group())
    return AAsset.Filename();
  const std::string& source = AAsset.OriginalFilename();
  // Only a picture file that exists can be stored relative; otherwise the bare name of Filename,
  // or of the source when Filename is empty, is stored.
  if (!source.empty() && rtl::TFile::Exists(source)) {
    std::error_code error;
    const fs::path file = fs::absolute(source, error).lexically_normal();
    const fs::path folder = fs::path(AModelFolder).lexically_normal();
    std::string relative = error ? std::string() : RelativeUnder(file, folder);
    // A folder reached through a link is the same folder: compared once more with links resolved.
    if (relative.empty() && !error) {
      const fs::path realFile = fs::weakly_canonical(file, error);
      const fs::path realFolder = fs::weakly_canonical(folder, error);
      if (!error)
        relative = RelativeUnder(realFile, realFolder);
    }
    if (!relative.empty())
      return relative;
  }
  return ForeignExtractFileName(AAsset.Filename().empty() ? source : AAsset.Filename());
}

TModelFileScope::TModelFileScope(std::optional<std::string> AFolder, const rtl::TJSONValue* AMaterials)
    : FFolder(std::move(AFolder)), FPrevious(InnermostModelFile) {
  std::set<std::string> names;
  CollectPictureNames(AMaterials, names);
  std::map<std::string, int> counts;
  // The set already merged equal full names, so "a/x.png" read twice counts once; "a/x.png" and
  // "b/x.png" make "x.png" shared, inserted once on reaching two.
  for (const std::string& name : names)
    if (++counts[ForeignExtractFileName(name)] == 2)
      FSharedBareNames.insert(ForeignExtractFileName(name));
  // The scope becomes the innermost; scopes must be destroyed in reverse order on the same thread,
  // since the destructor restores FPrevious.
  InnermostModelFile = this;
}

TModelFileScope::TModelFileScope(std::string AFolder, TStoredPictureNames ANames)
    : FFolder(std::move(AFolder)), FStoredNames(std::move(ANames)), FPrevious(InnermostModelFile) {
  InnermostModelFile = this;
}

TModelFileScope::~TModelFileScope() {
  InnermostModelFile = FPrevious;
}

const TModelFileScope* TModelFileScope::Current() {
  return InnermostModelFile;
}

const std::string* TModelFileScope::StoredNameOf(const TVantrelTextureAsset* AAsset) const {
  const auto found = FStoredNames.find(AAsset);
  return found == FStoredNames.end() ? nullptr : &found->second;
}

bool TModelFileScope::SharesBareName(std::string_view AStoredName) const {
  return FSharedBareNames.contains(ForeignExtractFileName(AStoredName));
}

std::optional<std::string> FolderOfTheModelFileRead(std::string_view AModelFile) {
  const TVantrelLoaderThreadInfo info = TVantrelLoader::GetCurrentLoaderThreadInfo();
  // Outside a load, the caller's name decides; inside one, AModelFile is ignored for the file the
  // loader was given.
  if (!info.Loader)
    return ModelFolderOf(AModelFile);
  // A load from a stream has no path, so its pictures are looked for nowhere on disk.
  if (info.Options.FileInfo.PathOrUID.empty())
    return std::nullopt;
  return ModelFolderOf(info.Options.FileInfo.PathOrUID);
}

TPictureSearch FindStoredPicture(std::string_view AStoredName, const std::string& AModelFolder,
                                 bool ABareNameFallback) {
  TPictureSearch search;
  const std::string bare = ForeignExtractFileName(AStoredName);
  // Returns with empty Found, Expected and Folders.
  if (AStoredName.find('\0') != std::string_view::npos || bare.empty() || bare == "." || bare == "..")
    return search;
  // Expected keeps the first place tried; Found is only set when the file exists, and the
  // bare-name try only runs while Found is empty, so Found is the first hit.
  auto lookIn = [&](const std::string& AFile) {
    if (search.Expected.empty())
      search.Expected = AFile;
    search.Folders.push_back(ForeignExtractFilePath(AFile));
    if (rtl::TFile::Exists(AFile))
      search.Found = AFile;
  };
  const std::string folders = ForeignExtractFilePath(AStoredName);
  // For example "tex\\a.png" is tried as "<folder>tex/a.png"; "../a.png" and "C:\\a.png" are never
  // tried as written.
  if (!folders.empty() && StaysInside(AStoredName)) {
    std::string relative(AStoredName);
    for (char& c : relative)
      if (c == '\\')
        c = '/';
    lookIn(ForeignCombinePath(AModelFolder, relative));
  }
  // A bare stored name is always tried beside the file; a name with folders falls back to its bare
  // name only when ABareNameFallback is set.
  if (search.Found.empty() && (folders.empty() || ABareNameFallback))
    lookIn(ForeignCombinePath(AModelFolder, bare));
  return search;
}

} // namespace vantrel
