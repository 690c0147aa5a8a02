# Every dependency comes from a Debian package (scripts/install-deps.sh).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(CLUCENE REQUIRED IMPORTED_TARGET libclucene-core)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
# Only the service benchmark's plain yardstick uses pugixml.
find_package(pugixml REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS regex filesystem)
if(VELTRANE_BUILD_GUI)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  # The applet sets what wxWidgets does not offer on GTK (mnemonics on notebook tabs) on
  # the toolkit's own widgets.
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()
if(VELTRANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
