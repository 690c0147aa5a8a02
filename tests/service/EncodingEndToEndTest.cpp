// The service program under the service manager, reading a configuration and a folders
// list that a Windows program wrote in windows-1252: the accented folder is found and
// its documents are catalogued, under the folder's real path.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "support/Recode.h"
#include "support/Shell.h"
#include "support/TestPaths.h"
#include "support/Wait.h"

using namespace servicetest;

namespace {

const char* const kService = "Pella Vox Indexing Service";

std::string Quoted(const std::string& s) { return testsupport::Quote(s); }

int Shell(const std::string& command, std::string* output = nullptr) {
  return testsupport::RunCommand(command, output);
}

// Polls a condition until it holds; the limit only guards against a hang.
bool Eventually(const std::function<bool()>& condition, int limitSeconds = 120) {
  return testsupport::WaitFor(condition, std::chrono::seconds(limitSeconds), std::chrono::milliseconds(100));
}

// The file as a Windows program writes it: declared and encoded in windows-1252.
std::string Windows1252(const std::string& utf8Xml) {
  std::string xml = utf8Xml;
  const std::string utf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  if (xml.compare(0, utf8Declaration.size(), utf8Declaration) == 0) xml.erase(0, utf8Declaration.size());
  return testsupport::FromUtf8("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + xml, "windows-1252");
}

TEST(EncodingEndToEndTest, AWindows1252FoldersListCataloguesTheAccentedFolder) {
  TempDir root("e2e-encoding");
  const std::string bin = testsupport::BinDir();
  const std::string source = testsupport::SourceDir();
  ASSERT_TRUE(fs::exists(bin + "/Veltrane")) << bin;
  const fs::path program = root.path() / "program";
  ::setenv("VELTRANE_SVC_DB", (root.path() / "services").c_str(), 1);
  ::setenv("VELTRANE_SVC_RUN", (root.path() / "run").c_str(), 1);
  ::setenv("VELTRANE_REGISTRY_ROOT", (root.path() / "registry").c_str(), 1);
  ::setenv("VELTRANE_EVENTLOG_FILE", (root.path() / "eventlog.txt").c_str(), 1);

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
  ASSERT_EQ(Shell("bash " + Quoted(source + "/scripts/install-service.sh") + " " + Quoted(bin) + " " +
                    Quoted(program.string()) + " " + Quoted(list),
                &out),
            0)
      << out;
  // Without the registry value, only the configuration file can name the folders list.
  fs::remove_all(root.path() / "registry");
  const std::string vsc = Quoted(bin + "/vsc");
  ASSERT_EQ(Shell(vsc + " start " + Quoted(kService), &out), 0) << out;

  const fs::path log = program / "PXIndexing.log";
  const std::string catalogue = (archive / "Catalogue_IS" / "SOC").string();
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("starting monitoring for folder Société Générale") != std::string::npos; }))
      << ReadFile(log);
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()), std::vector<std::string>{invoice}) << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find(":error: " + root.str()), std::string::npos) << ReadFile(log);
  std::vector<fs::path> data;
  for (const auto& entry : fs::directory_iterator(root.path() / "data")) data.push_back(entry.path());
  EXPECT_EQ(data, std::vector<fs::path>{company}) << "no tree under a mangled name";

  WriteFile(program / "_stop_", "stop\r\n");
  Shell(vsc + " stop " + Quoted(kService));
  EXPECT_TRUE(Eventually([&] {
    Shell(vsc + " query " + Quoted(kService), &out);
    return out.find("STOPPED") != std::string::npos;
  })) << out;
}

}  // namespace
