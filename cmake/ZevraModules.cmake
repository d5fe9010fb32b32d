# zevra_add_module(NAME <Depth|White|Alpha|Black> [SOURCES ...] [LIBRARIES ...])
#
# LIBRARIES: the filter's own libraries (filters/CMakeLists.txt), linked ahead
# of the system's import libraries, which resolve what they call.
#
# Windows: Zevra_<NAME>.8bf (x86-64) or Zevra_<NAME>32.8bf (32-bit x86), a DLL
# that exports only PluginMain, carries only its property list as a resource,
# imports only kernel32, user32 and msvcrt and has no time stamp.
# Linux: Zevra_<NAME>.so, the same sources with the same PluginMain export and
# the property list in an ELF section ".pipl"; the system calls are resolved
# from the program that loads it.

set(ZEVRA_MODULE_COMPILE_OPTIONS -fno-exceptions -fno-rtti)
set(ZEVRA_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)

if(WIN32)
  # The property list is written by a small program of the build machine's,
  # from the same table that the native modules compile into a section.
  find_program(ZEVRA_BUILD_MACHINE_CXX NAMES c++ g++ REQUIRED)
  set(ZEVRA_PROPERTY_LIST_WRITER ${CMAKE_BINARY_DIR}/write_property_list)
  add_custom_command(OUTPUT ${ZEVRA_PROPERTY_LIST_WRITER}
    COMMAND ${ZEVRA_BUILD_MACHINE_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
            ${PROJECT_SOURCE_DIR}/resources/write_property_list.cpp -o ${ZEVRA_PROPERTY_LIST_WRITER}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/write_property_list.cpp ${PROJECT_SOURCE_DIR}/resources/property_list_builder.h
            ${PROJECT_SOURCE_DIR}/resources/module_table.h
    COMMENT "Property list writer (build machine)"
    VERBATIM)
  add_custom_target(zevra_property_list_writer DEPENDS ${ZEVRA_PROPERTY_LIST_WRITER})
endif()

function(zevra_add_module)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  set(target zevra_module_${ARG_NAME})
  string(TOLOWER ${ARG_NAME} lower)

  if(WIN32)
    set(output_name Zevra_${ARG_NAME})
    if(ZEVRA_PROCESSOR_BITS EQUAL 32)
      set(output_name Zevra_${ARG_NAME}32)
    endif()
    set(pipl_file ${CMAKE_CURRENT_BINARY_DIR}/${output_name}.pipl)
    add_custom_command(OUTPUT ${pipl_file}
      COMMAND ${ZEVRA_PROPERTY_LIST_WRITER} ${ARG_NAME} ${ZEVRA_PROCESSOR_BITS} ${pipl_file}
      DEPENDS zevra_property_list_writer ${ZEVRA_PROPERTY_LIST_WRITER}
      COMMENT "Property list of ${output_name}"
      VERBATIM)
    set(PROPERTY_LIST_FILE ${pipl_file})
    set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${output_name}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/resources/property_list.rc.in ${rc_file} @ONLY)
    set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS ${pipl_file})

    add_library(${target} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:zevra_shell> ${rc_file}
                ${PROJECT_SOURCE_DIR}/shell/PluginMain.def)
    if(ZEVRA_PROCESSOR_BITS EQUAL 32)
      set(entry _DllMain@12)
    else()
      set(entry DllMain)
    endif()
    # No C runtime start-up code: the entry point only reports success, and the
    # module imports nothing but the calls it makes.
    target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,-e,${entry} -s
                        -Wl,--no-insert-timestamp -Wl,--enable-reloc-section)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} msvcrt kernel32 user32 gcc)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".8bf" OUTPUT_NAME ${output_name}
                          RUNTIME_OUTPUT_DIRECTORY ${ZEVRA_MODULE_DIR})
  else()
    set(output_name Zevra_${ARG_NAME})
    add_library(${target}_pipl OBJECT ${PROJECT_SOURCE_DIR}/resources/property_list_section.cpp)
    target_compile_definitions(${target}_pipl PRIVATE ZEVRA_MODULE_ID=${ARG_NAME})
    set_target_properties(${target}_pipl PROPERTIES POSITION_INDEPENDENT_CODE ON)
    zevra_warnings(${target}_pipl)
    add_library(${target} MODULE ${ARG_SOURCES} $<TARGET_OBJECTS:zevra_shell>
                $<TARGET_OBJECTS:${target}_pipl>)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name}
                          LIBRARY_OUTPUT_DIRECTORY ${ZEVRA_MODULE_DIR})
  endif()
  target_compile_options(${target} PRIVATE ${ZEVRA_MODULE_COMPILE_OPTIONS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  zevra_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY ZEVRA_MODULES ${target})
endfunction()
