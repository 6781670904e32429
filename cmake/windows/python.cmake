# CPython 3.13 for the Windows module, which is built here without a Windows
# CPython: the C API's headers (the host's; only pyconfig.h differs by
# platform) with the pyconfig.h of a Windows build, and an import library
# for python313.dll made with dlltool from the functions and data that the
# module uses. Defines the interface target veltamore_python.
set(VELTAMORE_PYTHON_INCLUDE_DIR "" CACHE PATH
    "CPython 3.13's include folder (the one with Python.h), for the Windows module")
if(NOT EXISTS "${VELTAMORE_PYTHON_INCLUDE_DIR}/Python.h")
  message(FATAL_ERROR "VELTAMORE_PYTHON_INCLUDE_DIR must name CPython 3.13's include folder")
endif()

set(veltamore_python_dir ${CMAKE_BINARY_DIR}/python313)
file(COPY ${VELTAMORE_PYTHON_INCLUDE_DIR}/ DESTINATION ${veltamore_python_dir}/include
     PATTERN pyconfig.h EXCLUDE)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/pyconfig.h DESTINATION ${veltamore_python_dir}/include)

set(veltamore_python_def ${CMAKE_CURRENT_LIST_DIR}/python313.def)
set(veltamore_python_import_library ${veltamore_python_dir}/libpython313.a)
add_custom_command(
  OUTPUT ${veltamore_python_import_library}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${veltamore_python_def} --dllname python313.dll
          --output-lib ${veltamore_python_import_library}
  DEPENDS ${veltamore_python_def}
  COMMENT "Making the import library of python313.dll")
add_custom_target(veltamore_python_import_library DEPENDS ${veltamore_python_import_library})

add_library(veltamore_python INTERFACE)
target_include_directories(veltamore_python SYSTEM INTERFACE ${veltamore_python_dir}/include)
target_link_libraries(veltamore_python INTERFACE ${veltamore_python_import_library})
add_dependencies(veltamore_python veltamore_python_import_library)

# The tag of the interpreter and platform that the module's file name carries.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELTAMORE_MODULE_SUFFIX ".cp313-win_amd64.pyd")
else()
  set(VELTAMORE_MODULE_SUFFIX ".cp313-win32.pyd")
endif()
