# Loaded after CMake's own rules for clang in the Microsoft ABI (see the
# toolchain file): no manifest, no default Microsoft libraries, and Release
# as the default build type.
foreach(lang C CXX)
  foreach(rule CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE LINK_EXECUTABLE)
    string(REPLACE "-Xlinker /MANIFEST:EMBED" "-Xlinker /manifest:no" CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}}")
  endforeach()
  set(CMAKE_${lang}_STANDARD_LIBRARIES_INIT "")
  foreach(runtime MultiThreaded MultiThreadedDLL MultiThreadedDebug MultiThreadedDebugDLL)
    set(CMAKE_${lang}_COMPILE_OPTIONS_MSVC_RUNTIME_LIBRARY_${runtime} "")
  endforeach()
endforeach()
# CMake's Windows platform asks for Debug before the project could say
# otherwise; a build that names no type gets the release DLL.
set(CMAKE_BUILD_TYPE_INIT Release)
