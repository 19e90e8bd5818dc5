# The product: Pellarin.exe with its resources, and the default skin copied beside it as Patch\.
add_library(pellarin_app STATIC
  app/StartupText.cpp
  app/SelfUpdateCount.cpp
  app/Launcher.cpp
  app/HandOff.cpp
)
target_include_directories(pellarin_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pellarin_app PUBLIC pellarin_ui pellarin_framework pellarin_engine psapi shell32 winmm)

# The manifest names the program's own architecture, for itself and for the common controls it
# binds to: a 64-bit program bound to the x86 common controls cannot start.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PELLARIN_MANIFEST_ARCH amd64)
else()
  set(PELLARIN_MANIFEST_ARCH x86)
endif()
configure_file(app/Pellarin.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/app/Pellarin.manifest @ONLY)

# The program's resources, compiled once for every program made from these sources.
add_library(pellarin_resources OBJECT app/Pellarin.rc)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
set_source_files_properties(app/Pellarin.rc PROPERTIES
  INCLUDE_DIRECTORIES "${CMAKE_CURRENT_SOURCE_DIR};${CMAKE_CURRENT_BINARY_DIR}"
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/app/Pellarin.ico;${CMAKE_CURRENT_BINARY_DIR}/app/Pellarin.manifest;${CMAKE_CURRENT_SOURCE_DIR}/app/resource.h")

# The program trusts the keys the build was configured with (none: it updates unsigned).
add_executable(Pellarin WIN32 app/UpdateApp.cpp)
target_link_libraries(Pellarin PRIVATE pellarin_resources pellarin_app pellarin_update_keys)
set_target_properties(Pellarin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

file(GLOB PELLARIN_SKIN_FILES ${PROJECT_SOURCE_DIR}/assets/Patch/*.bmp)
add_custom_command(TARGET Pellarin POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Patch
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PELLARIN_SKIN_FILES} ${CMAKE_BINARY_DIR}/Patch
  VERBATIM)
