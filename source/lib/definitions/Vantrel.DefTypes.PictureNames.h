#pragma once
// Where a model file's pictures are: the name a .v3d save stores for each picture, and where a
// load looks for a stored name. Both keep to the model's folder, so that a .v3d loads back where it
// was saved and wherever it is copied with its folders, and so that a name read from a file never
// makes the library read a file outside the folder its caller chose:
// - a save stores a picture that lies under the model's folder by its path relative to that folder,
//   and any other picture by its bare name, to travel beside the file;
// - a load looks for a stored name under the folder of the model file its caller named (never one
//   the file's own text names): with its stored folders, then by its bare name beside the file, and
//   nowhere else; a model read from a stream with no file named looks nowhere on disk. A name that
//   is absolute or climbs out with ".." is never read as written; its bare name beside the file
//   still is (other writers store absolute names). Where two stored names of one file share a bare
//   name, the bare-name fallback is not used for them, so neither silently draws the other's
//   picture.

#include <optional>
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

// What a .v3d save stores for each texture asset instead of the asset's own name.
using TStoredPictureNames = std::unordered_map<const TVantrelTextureAsset*, std::string>;

// The model file being read or written on this thread, for the names of its pictures. While one
// lives, a texture definition read there looks for its picture under the file's folder only (none:
// nowhere on disk), without the bare-name step for a bare name that two or more different stored
// names of the file share, so that neither silently draws the other's picture; a texture
// definition written there stores the name the scope holds for its asset. Scopes nest; the
// innermost one counts.
class TModelFileScope {
public:
  // Reading the model file whose folder (from ModelFolderOf) is AFolder, nullopt when its caller
  // named no file; AMaterials is the file's "Materials" member.
  TModelFileScope(std::optional<std::string> AFolder, const rtl::TJSONValue* AMaterials);
  // Writing the model file in AFolder, storing ANames for its pictures.
  TModelFileScope(std::string AFolder, TStoredPictureNames ANames);
  ~TModelFileScope();
  TModelFileScope(const TModelFileScope&) = delete;
  TModelFileScope& operator=(const TModelFileScope&) = delete;

  // The innermost scope of the thread, or nullptr.
  static const TModelFileScope* Current();
  // The file's folder, nullopt when its caller named no file.
  const std::optional<std::string>& Folder() const { return FFolder; }
  // The name the file stores for AAsset, or nullptr.
  const std::string* StoredNameOf(const TVantrelTextureAsset* AAsset) const;
  // Whether another stored name of the file shares AStoredName's bare name.
  bool SharesBareName(std::string_view AStoredName) const;

private:
  std::optional<std::string> FFolder;
  TStoredPictureNames FStoredNames;
  std::set<std::string> FSharedBareNames;
  const TModelFileScope* FPrevious;
};

// The folder (from ModelFolderOf) of the model file a read now takes its pictures from: that of
// the file the running load was given, nullopt when it was given no file name (its pictures then
// come only from the load options' bitmap cache); outside a load, that of AModelFile, the name its
// caller gave the model (the working folder for an empty name). Never a name the file's own text holds.
std::optional<std::string> FolderOfTheModelFileRead(std::string_view AModelFile);

// Where a stored picture name was looked for: the first existing file, the first place looked at
// (where the picture is expected when none was found; empty when the name or the read allows no
// place), and every folder looked in, in order, as full paths.
struct TPictureSearch {
  std::string Found;
  std::string Expected;
  std::vector<std::string> Folders;
  // Nothing was looked for because the model was read with no file named.
  bool NoModelFile = false;
};

// Looks for AStoredName under AModelFolder (from ModelFolderOf): with its folders when it has
// relative ones that stay inside, then, with ABareNameFallback, by its bare name. An empty name, a
// name holding a NUL and a bare name of "." or ".." are looked for nowhere.
TPictureSearch FindStoredPicture(std::string_view AStoredName, const std::string& AModelFolder,
                                 bool ABareNameFallback);

} // namespace vantrel
