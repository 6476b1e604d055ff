# The manifest and version information of a Windows program, made from the
# templates in packaging/windows for the executable `target` and compiled
# into it by windres. The version is the project's, the one --version tells.
set(QM_COPYRIGHT "Copyright (C) 2026 the Quillmark developers")

function(qm_windows_resources target description)
  set(QM_PROGRAM_NAME ${target})
  set(QM_PROGRAM_FILE ${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(QM_DESCRIPTION "${description}")
  set(QM_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(QM_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(QM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${QM_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest; the build does not know it on its own.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QM_MANIFEST})
endfunction()
