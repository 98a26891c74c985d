#pragma once
// Helpers shared by the sources of the assets unit; not part of its public header.

#include <cstdint>
#include <string>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "rtl/ioutils.h"
#include "rtl/sysutils.h"

namespace vantrel::detail {

// The non-empty parts of an entry name split at "/" and "\".
std::vector<std::string> SplitPath(const std::string& APath);
// The first ACount parts joined by "/".
std::string JoinPath(const std::vector<std::string>& AParts, size_t ACount);
// The name after the last "/" or "\".
std::string BareName(const std::string& AFilename);

// The first group of ACollection whose asset class lists the lower-case AExt; groups without a
// class are passed over.
TVantrelAssetsGroup* GroupByExtension(const TVantrelAssetsGroupCollection& ACollection, const std::string& AExt);
// A registered asset class by plain or qualified name, or nullptr.
const TVantrelAssetClass* AssetClassByName(const std::string& AName);

// The entry's bytes as text.
std::string ReadEntryText(TVantrelArchiveReference& AArchive, const std::string& APath);
// The entry parsed as a JSON object; nullptr when it is not one.
std::unique_ptr<rtl::TJSONObject> ReadEntryObject(TVantrelArchiveReference& AArchive, const std::string& APath);
// ReadEntryObject of a descriptor the package reads as what it keeps in memory: the archive's base of the
// entry takes its value (DescriptorRead).
std::unique_ptr<rtl::TJSONObject> ReadDescriptor(TVantrelArchiveReference& AArchive, const std::string& APath);
// rtl::EOutOfMemory naming the asset file AName that was being imported: what a std::bad_alloc of
// an import becomes once the import is undone.
[[noreturn]] void RaiseImportOutOfMemory(const std::string& AName);
// Deletes the entry and adds AText under its name.
void ReplaceEntryText(TVantrelArchiveReference& AArchive, const std::string& APath, const std::string& AText);

// The entry names of an archive in archive order, with a sorted index for prefix lookups, so a
// scan does not walk every name for every asset.
class TEntryNames {
public:
  explicit TEntryNames(std::vector<std::string> ANames);
  const std::vector<std::string>& InArchiveOrder() const { return FNames; }
  // The names that begin with APrefix (exact case), in archive order.
  std::vector<const std::string*> WithPrefix(const std::string& APrefix) const;

private:
  std::vector<std::string> FNames;
  std::vector<uint32_t> FSorted;
};

} // namespace vantrel::detail
