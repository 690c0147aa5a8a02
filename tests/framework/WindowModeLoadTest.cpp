// Window mode is a library of its own that the framework opens only when a module is
// started in window mode: a service never maps the toolkit, a window-mode run finds the
// library beside libKestrix.so, and a missing library fails as a build without window mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "support/Shell.h"

namespace {

using namespace kestrix_test;
using testsupport::Quote;
using testsupport::RunCommand;
namespace fs = std::filesystem;

// Runs the test module in window mode without a display; returns its exit status.
int RunInWindowMode(const std::string& program, std::string& output) {
  return RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(program) + " -WINDOW", &output);
}

TEST(WindowModeLoadTest, FrameworkLinksNoToolkit) {
  std::string output;
  ASSERT_EQ(RunCommand("ldd " + Quote(BinDir() + "/libKestrix.so"), &output), 0) << output;
  EXPECT_EQ(output.find("libwx_"), std::string::npos) << output;
  EXPECT_EQ(output.find("libgtk"), std::string::npos) << output;
}

TEST(WindowModeLoadTest, WindowModeOpensTheLibraryBesideTheFramework) {
#ifndef KESTRIX_WINDOW_MODE_BUILT
  GTEST_SKIP() << "built without the GUI";
#endif
  TempTree tree("kestrix-window-load");
  UseTree(tree);
  std::string output;
  // The library is there: the toolkit itself is what finds no display.
  EXPECT_EQ(RunInWindowMode(BinDir() + "/kestrix_test_module", output), 1) << output;
  EXPECT_NE(output.find("cannot open the display for window mode"), std::string::npos) << output;
  EXPECT_EQ(output.find("Window mode cannot be loaded"), std::string::npos) << output;
}

TEST(WindowModeLoadTest, MissingLibraryFailsAsWithoutWindowMode) {
  // A program and the framework library alone in a directory: both find each other there
  // (their search path is their own directory), and nothing leads back to the build's
  // window library.
  TempTree tree("kestrix-window-missing");
  UseTree(tree);
  const fs::path lonely = tree / "lib";
  fs::create_directories(lonely);
  for (const char* file : {"libKestrix.so", "kestrix_test_module"}) fs::copy_file(BinDir() + "/" + file, lonely / file);
  std::string output;
  EXPECT_EQ(RunInWindowMode((lonely / "kestrix_test_module").string(), output), 1) << output;
  EXPECT_NE(output.find("Window mode cannot be loaded: "), std::string::npos) << output;
  EXPECT_NE(output.find("libKestrixWindow.so"), std::string::npos) << output;
  EXPECT_NE(output.find("Window mode is not available in this build"), std::string::npos) << output;

  const auto events = ReadEvents(tree / "events.log");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, "ERROR");
  EXPECT_EQ(events[0].Text().rfind("Window mode cannot be loaded: ", 0), 0u) << events[0].Text();
  EXPECT_NE(events[0].Text().find("libKestrixWindow.so"), std::string::npos) << events[0].Text();
  EXPECT_EQ(events[1].Text(), "Window mode is not available in this build");
}

}  // namespace
