# Compiler settings shared by every target of the project.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Warnings apply to our own code only; dependencies come in as SYSTEM includes.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra)
if(VELTRANE_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

if(VELTRANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for the fuzzer across the project's own code; only the harness links libFuzzer.
if(VELTRANE_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds the project's warnings to a target: project_target(<target>)
function(project_target target)
  target_link_libraries(${target} PRIVATE project_warnings)
endfunction()
