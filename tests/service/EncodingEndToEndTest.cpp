// The service program under the service manager, reading a configuration and a folders
// list that a Windows program wrote in windows-1252: the accented folder is found and
// its documents are catalogued, under the folder's real path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "support/Recode.h"
#include "support/TestPaths.h"

using namespace servicetest;

namespace {

// The file as a Windows program writes it: declared and encoded in windows-1252.
std::string Windows1252(const std::string& utf8Xml) {
  std::string xml = utf8Xml;
  const std::string utf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  if (xml.compare(0, utf8Declaration.size(), utf8Declaration) == 0) xml.erase(0, utf8Declaration.size());
  return testsupport::FromUtf8("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + xml, "windows-1252");
}

TEST(EncodingEndToEndTest, AWindows1252FoldersListCataloguesTheAccentedFolder) {
  TempDir root("e2e-encoding");
  InstalledService service(root.path(), testsupport::BinDir(), testsupport::SourceDir());
  const fs::path& program = service.Program();

  // Paths and the folder's name are UTF-8 on disk and in the catalogue; the files
  // spell them in windows-1252.
  const fs::path company = root.path() / "data" / "Société Générale";
  const fs::path archive = company / "Archive";
  const std::string invoice = (archive / "Achats" / "facture-0042.pdf").string();
  WriteInvoicePdf(invoice, "zanzibar shipment");
  const std::string list = (company / "Pellavox Folders.xml").string();
  WriteFile(list, Windows1252(FoldersListXml({{"SOC", "Société Générale", archive.string(), "", ""}})));
  ConfigSpec config;
  config.foldersList = list;
  WriteFile(program / "VeltraneConfig.xml", Windows1252(ConfigXml(config)));

  std::string out;
  ASSERT_TRUE(service.Install(list, &out)) << out;
  // Without the registry value, only the configuration file can name the folders list.
  fs::remove_all(root.path() / "registry");
  ASSERT_TRUE(service.Start());

  const std::string catalogue = (archive / "Catalogue_IS" / "SOC").string();
  EXPECT_TRUE(service.WaitForLine("starting monitoring for folder Société Générale", 120)) << service.Log();
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()), std::vector<std::string>{invoice}) << service.Log();
  EXPECT_EQ(service.Log().find(":error: " + root.str()), std::string::npos) << service.Log();
  std::vector<fs::path> data;
  for (const auto& entry : fs::directory_iterator(root.path() / "data")) data.push_back(entry.path());
  EXPECT_EQ(data, std::vector<fs::path>{company}) << "no tree under a mangled name";
  EXPECT_TRUE(service.Stop()) << service.State() << ", " << service.LastExit();
}

}  // namespace
