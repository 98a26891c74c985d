#pragma once
// Where a model file's pictures are: the name a .v3d save stores for each picture, and where a
// load looks for a stored name. Both keep to the model's folder, so that a .v3d loads back where it
// was saved and wherever it is copied with its folders, and so that a name read from a file never
// makes the library read a file outside the folder its caller chose:
// - a save stores a picture that lies under the model's folder by its path relative to that folder,
//   and any other picture by its bare name, to travel beside the file;
// - a load looks for a stored name under the folder of the model file it reads: with its stored
//   folders, then by its bare name beside the file, and nowhere else. A name that is absolute or
//   climbs out with ".." is never read as written; its bare name beside the file still is (other
//   writers store absolute names). Where two stored names of one file share a bare name, the
//   bare-name fallback is not used for them, so neither silently draws the other's picture.

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rtl/json.h"

namespace vantrel {

class TVantrelTextureAsset;

// The absolute folder, with a trailing "/", of the model file AModelFile (a relative name is taken
// against the working folder; an empty name gives the working folder). A folder written on another
// OS (a drive letter, "\\" separators) is kept as written.
std::string ModelFolderOf(std::string_view AModelFile);

// The name a .v3d saved into AModelFolder (from ModelFolderOf) stores for AAsset's picture: the
// path of its picture file relative to that folder ("/" separated) when the file exists under it,
// else the bare file name. An asset of a package keeps its own name: its package finds it by id.
std::string StoredPictureName(const TVantrelTextureAsset& AAsset, const std::string& AModelFolder);

// While one lives on a thread, texture definitions written there store the names it holds for
// their assets instead of the assets' own. Scopes nest; the innermost one counts.
class TStoredPictureNamesScope {
public:
  explicit TStoredPictureNamesScope(std::unordered_map<const TVantrelTextureAsset*, std::string> ANames);
  ~TStoredPictureNamesScope();
  TStoredPictureNamesScope(const TStoredPictureNamesScope&) = delete;
  TStoredPictureNamesScope& operator=(const TStoredPictureNamesScope&) = delete;
  // The name the innermost scope holds for AAsset, or nullptr.
  static const std::string* Find(const TVantrelTextureAsset* AAsset);

private:
  std::unordered_map<const TVantrelTextureAsset*, std::string> FNames;
  const TStoredPictureNamesScope* FPrevious;
};

// While one lives on a thread, the bare names that two or more different stored picture names of
// the model being read share (read from its "Materials" member), for FindStoredPicture's fallback.
class TSharedPictureNamesScope {
public:
  explicit TSharedPictureNamesScope(const rtl::TJSONValue* AMaterials);
  ~TSharedPictureNamesScope();
  TSharedPictureNamesScope(const TSharedPictureNamesScope&) = delete;
  TSharedPictureNamesScope& operator=(const TSharedPictureNamesScope&) = delete;
  // Whether another stored name of the model being read shares AStoredName's bare name.
  static bool SharesBareName(std::string_view AStoredName);

private:
  std::set<std::string> FShared;
  const TSharedPictureNamesScope* FPrevious;
};

// Where a stored picture name was looked for: the first existing file, the first place looked at
// (where the picture is expected when none was found; empty when the name allows no place), and
// every folder looked in, in order, as full paths.
struct TPictureSearch {
  std::string Found;
  std::string Expected;
  std::vector<std::string> Folders;
};

// Looks for AStoredName under AModelFolder (from ModelFolderOf): with its folders when it has
// relative ones that stay inside, then, with ABareNameFallback, by its bare name. An empty name, a
// name holding a NUL and a bare name of "." or ".." are looked for nowhere.
TPictureSearch FindStoredPicture(std::string_view AStoredName, const std::string& AModelFolder,
                                 bool ABareNameFallback);

} // namespace vantrel
