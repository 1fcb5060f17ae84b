# Precompiled headers where they pay: the widget and view-model tests. Nearly every one of their
# files includes its folder's fixture header, and through it the view model's, Qt's and
# GoogleTest's headers, which took about half of each file's compile time to parse; they are now
# parsed once per target. Elsewhere (the libraries, the other tests) a file parses less, and
# loading a precompiled header of 170-340 MB (about 4-8 s of system time per file on the
# development machine) cost as much as it saved or more, so those build without one.
# A change to a precompiled header rebuilds every file of its target; the fixture headers are
# included by nearly every file of their target already.
# VOXLANE_PRECOMPILED_HEADERS=OFF builds without them (each file includes what it names either way).
option(VOXLANE_PRECOMPILED_HEADERS "Precompile the fixture headers of the widget and view-model tests" ON)

# ccache caches nothing that uses a precompiled header unless it is told which differences it may
# overlook (the header's own macros and time stamps) and sees the header in the preprocessed text
# (-fpch-preprocess, given to the targets that use one); without both it compiles every such file
# again, silently. It also hashes such a file's whole command line and the header's bytes, and two
# compiles of one header never give the same bytes: a file built with one is taken from the cache
# only when the header itself was (the same command line, so no folder's path in it: see
# TestPaths.h and the tests' CMakeLists.txt).
if(VOXLANE_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CMAKE_CXX_COMPILER_LAUNCHER})
  set(voxlane_pch_ccache_options -fpch-preprocess)
endif()

# A precompiled header names the files it was made of by their full paths, and the compiler knows
# a header it already holds by that path: one made in another clone of the same sources (the same
# bytes and, without any folder in it, the same command line, so the cache's answer) holds that
# clone's headers, and a file here that includes one of ours again gets each class defined twice.
# The header and the files built with it therefore name the clone they are built in; the other
# files are still shared between clones.
set(voxlane_pch_tree_definition "VOXLANE_PRECOMPILED_IN=\"${CMAKE_SOURCE_DIR}\"")

# voxlane_precompile_headers(TARGET HEADER...): system headers as <name>, ours as they are
# included ("ViewsTestSupport.h").
function(voxlane_precompile_headers target)
  if(NOT VOXLANE_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers "")
  foreach(header ${ARGN})
    if(header MATCHES "^<")
      list(APPEND headers ${header})
    else()
      list(APPEND headers "\"${header}\"")
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  target_compile_options(${target} PRIVATE ${voxlane_pch_ccache_options})
  target_compile_definitions(${target} PRIVATE ${voxlane_pch_tree_definition})
endfunction()
