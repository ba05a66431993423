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
