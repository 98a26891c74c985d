// An open of a package that only reads, refused, says what lies at the name (a folder, a FIFO, a
// name whose folder is missing) and never that the file was opened for writing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets_fixture.h"

using namespace vantrel;

namespace {

class PackageOpenRefusals : public vtest::TAssetsTest {};

TEST_F(PackageOpenRefusals, ARefusedReadSaysWhatLiesAtTheName) {
  struct TCase {
    const char* Name;
    std::function<std::string()> Make; // makes what lies at the name, returns the name
    std::string Says;
  };
  const std::vector<TCase> cases = {
      {"a folder",
       [&] {
         std::filesystem::create_directory(Scratch("folder.pak"));
         return Scratch("folder.pak");
       },
       "\": it is a folder"},
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo(Scratch("fifo.pak").c_str(), 0600), 0);
         return Scratch("fifo.pak");
       },
       "\": it is a FIFO, not a regular file"},
      {"a name in a missing folder", [&] { return Scratch("missing/p.pak"); },
       "\": its folder \"" + Scratch("missing") + "\" does not exist"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Make();
    rtl::TOwned<TVantrelAssetsManager> reader(rtl::New<TVantrelAssetsManager>(nullptr));
    try {
      reader->LoadPackageFromFile(name);
      ADD_FAILURE() << "the open was not refused";
    } catch (const rtl::Exception& error) {
      EXPECT_NE(error.Message().find("Cannot open file \"" + name + c.Says), std::string::npos)
          << error.Message();
      EXPECT_EQ(error.Message().find("writ"), std::string::npos) << error.Message();
    }
  }
}

} // namespace
