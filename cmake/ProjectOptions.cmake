# Compiler settings shared by every target of the project.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Warnings apply to our own code only; dependencies come in as SYSTEM includes.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra)
# Clang checks the lock annotations of platform/ThreadAnnotations.h; GCC ignores them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(project_warnings INTERFACE -Wthread-safety)
endif()
if(VELTRANE_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

if(VELTRANE_SANITIZE AND VELTRANE_TSAN)
  message(FATAL_ERROR "VELTRANE_SANITIZE and VELTRANE_TSAN exclude each other: build them in two directories")
endif()
if(VELTRANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELTRANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Clang leaves the sanitizer runtime to the program, so a sanitized library cannot
# resolve its hooks when it is linked: there, our libraries' own --no-undefined is
# lifted (project_target() comes after it on the link line, and the later switch wins).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VELTRANE_SANITIZE OR VELTRANE_TSAN))
  set(library_type "$<TARGET_PROPERTY:TYPE>")
  target_link_options(project_warnings INTERFACE
    "$<$<OR:$<STREQUAL:${library_type},SHARED_LIBRARY>,$<STREQUAL:${library_type},MODULE_LIBRARY>>:-Wl,-z,undefs>")
endif()

# Coverage for the fuzzer over the code it reaches (the index library's query side and the
# harness's own); only the harness links libFuzzer. The other targets stay uninstrumented, so
# that a build with the harness also serves the test suites at their usual cost.
function(project_fuzz_coverage target)
  if(VELTRANE_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Adds the project's warnings to a target: project_target(<target>)
function(project_target target)
  target_link_libraries(${target} PRIVATE project_warnings)
endfunction()

# project_include_root(<target> <folder>): the target's users include its headers as
# "<folder>/..." through a root that holds that folder alone (a link in the build tree),
# so that a target reaches only the folders of the targets it links.
function(project_include_root target folder)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include-roots/${folder}>)
  project_folder_root(${folder})
endfunction()

# The root that holds <folder> whole: include-roots/<folder>/<folder> links to the sources.
function(project_folder_root folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
endfunction()

# project_public_headers(<target> <folder> <header>...): a library's users include only its
# interface, "<folder>/<header>" for the headers listed, through a tree of links made anew at
# each configure (public-headers/<target>). The library's own sources, and whatever links
# <target>_internals (white-box tests, benchmarks), see the folder whole; <target>_headers
# gives the interface alone to a program that opens the library by name.
function(project_public_headers target folder)
  set(public ${PROJECT_BINARY_DIR}/public-headers/${target})
  file(REMOVE_RECURSE ${public})
  foreach(header ${ARGN})
    get_filename_component(dir ${public}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${public}/${folder}/${header} SYMBOLIC)
  endforeach()
  project_folder_root(${folder})
  set(whole ${PROJECT_BINARY_DIR}/include-roots/${folder})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${public}> PRIVATE $<BUILD_INTERFACE:${whole}>)
  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE $<BUILD_INTERFACE:${whole}>)
  target_link_libraries(${target}_internals INTERFACE ${target})
  add_library(${target}_headers INTERFACE)
  target_include_directories(${target}_headers INTERFACE $<BUILD_INTERFACE:${public}>)
endfunction()
