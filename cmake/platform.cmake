# Which of the three targets this build is, where its deliverables go, and the
# compiler and linker flags that every target of the build shares.
if(WIN32)
  if(NOT DEFINED HK_WIN_BITS)
    message(FATAL_ERROR "Windows builds use cmake/toolchain-mingw32.cmake or cmake/toolchain-mingw64.cmake")
  endif()
  set(HK_PLAT win${HK_WIN_BITS})
else()
  set(HK_PLAT linux)
endif()

# Release deliverables go to dist/<plat>, test flavours to dist-test/<plat>,
# below the checkout unless a build for checking puts them elsewhere.
set(HK_OUTPUT_ROOT ${PROJECT_SOURCE_DIR} CACHE PATH "Folder that holds dist/ and dist-test/")
set(HK_DIST_DIR ${HK_OUTPUT_ROOT}/dist/${HK_PLAT})
set(HK_DIST_TEST_DIR ${HK_OUTPUT_ROOT}/dist-test/${HK_PLAT})
set(HK_DIST_INCLUDE_DIR ${HK_OUTPUT_ROOT}/dist/include)

add_compile_options(-Wall -Wextra)

if(WIN32)
  # Nothing but system DLLs may be needed on a clean Windows: the C and C++
  # runtimes and winpthread are linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
endif()

option(HK_SANITIZE "Build native test flavours and tests with AddressSanitizer and UBSan" OFF)
set(HK_SANITIZE_FLAGS "")
if(HK_SANITIZE AND NOT WIN32)
  set(HK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

# Test-flavour targets call this: sanitizers where the build asks for them.
function(hk_sanitize target)
  if(HK_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${HK_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${HK_SANITIZE_FLAGS})
  endif()
endfunction()

# Puts a target's outputs into one folder (dist/<plat> or dist-test/<plat>).
function(hk_output_dir target dir)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    ARCHIVE_OUTPUT_DIRECTORY ${dir})
endfunction()

# Release deliverables ship without debug sections; the debug information
# stays beside each in <file>.debug, found through its debug link, so a crash
# of a shipped file can still be read.  Test flavours keep their symbols.
function(hk_split_debug target)
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${file}.debug ${file}
    VERBATIM)
endfunction()

# Version resources.  Every Windows program and DLL that ships (its output in
# dist/<plat>) carries one, from project()'s version through hk_version.h;
# a target with a resource script of its own includes that header there, the
# others get cmake/version.rc.in.  Done once every target exists.
if(WIN32)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${PROJECT_BINARY_DIR}/version")
  set(HK_RC_DESCRIPTIONS
    "hkserver|Tessaril key server"
    "hkcli|Tessaril key operation from the command line"
    "hkvkey|Tessaril virtual key images"
    "hkdemo|Tessaril key demo")

  function(hk_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      hk_targets_below(${sub} more)
      list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
  endfunction()

  function(hk_add_version_resources)
    hk_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        continue()
      endif()
      get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
      if(NOT dir STREQUAL HK_DIST_DIR)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.rc(\\.in)?$")
      if(sources)
        continue()
      endif()
      get_target_property(HK_RC_NAME ${target} OUTPUT_NAME)
      if(NOT HK_RC_NAME)
        set(HK_RC_NAME ${target})
      endif()
      if(type STREQUAL "EXECUTABLE")
        set(HK_RC_FILE ${HK_RC_NAME}.exe)
        set(HK_RC_TYPE VFT_APP)
      else()
        set(HK_RC_FILE ${HK_RC_NAME}.dll)
        set(HK_RC_TYPE VFT_DLL)
      endif()
      set(HK_RC_DESCRIPTION "Tessaril key runtime kit: ${HK_RC_NAME}")
      foreach(entry IN LISTS HK_RC_DESCRIPTIONS)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 name)
        if(name STREQUAL HK_RC_NAME)
          list(GET entry 1 HK_RC_DESCRIPTION)
        endif()
      endforeach()
      configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${PROJECT_BINARY_DIR}/version/${target}.rc @ONLY)
      target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version/${target}.rc)
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL hk_add_version_resources)
endif()
