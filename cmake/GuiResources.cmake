# The editor's textures and typeface: a host tool (on JUCE's graphics module) draws
# the four PNG textures and copies a free font into a serialised custom typeface in
# the build tree; JUCE's binary-data generator compiles them into the static library
# TaploGuiImages (namespace synthGuiImages, header synthGuiImages.h).

# The typeface is copied from DejaVu Sans (Debian package fonts-dejavu-core).
find_file(TAPLO_GUI_FONT_FILE DejaVuSans.ttf
    PATHS /usr/share/fonts/truetype/dejavu
    NO_DEFAULT_PATH)
if(NOT TAPLO_GUI_FONT_FILE)
    message(FATAL_ERROR "DejaVuSans.ttf not found: install the Debian package fonts-dejavu-core")
endif()

set(TAPLO_GUI_RESOURCE_FILES
    leathercontrast01.png
    metalcontrast01.png
    metalcontrast02.png
    metalcontrast03.png
    customsmallfont.jucetypeface)

set(TAPLO_GUI_RESOURCE_DIR ${CMAKE_BINARY_DIR}/GuiResources)
list(TRANSFORM TAPLO_GUI_RESOURCE_FILES PREPEND ${TAPLO_GUI_RESOURCE_DIR}/ OUTPUT_VARIABLE TAPLO_GUI_RESOURCE_PATHS)

juce_add_console_app(taplo_gui_resource_generator PRODUCT_NAME "taplo_gui_resource_generator")
target_sources(taplo_gui_resource_generator PRIVATE ${CMAKE_SOURCE_DIR}/Resources/generator/GuiResourceGenerator.cpp)
target_compile_definitions(taplo_gui_resource_generator PRIVATE JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0
    JUCE_STANDALONE_APPLICATION=1)
target_link_libraries(taplo_gui_resource_generator PRIVATE juce::juce_graphics
    PUBLIC juce::juce_recommended_config_flags)
# Every compile of the plug-in waits for the files this tool writes, so it is
# built without optimisation or debug information: it compiles in far less
# time, runs as fast (its drawing takes seconds either way) and writes the same bytes.
target_compile_options(taplo_gui_resource_generator PRIVATE -O0 -g0)

add_custom_command(
    OUTPUT ${TAPLO_GUI_RESOURCE_PATHS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAPLO_GUI_RESOURCE_DIR}
    COMMAND taplo_gui_resource_generator ${TAPLO_GUI_RESOURCE_DIR} ${TAPLO_GUI_FONT_FILE}
    DEPENDS taplo_gui_resource_generator ${TAPLO_GUI_FONT_FILE}
    COMMENT "Drawing the editor's textures and copying its typeface"
    VERBATIM)

# A binary-data library of files a generator writes at build time.
# juce_add_binary_data insists that its inputs exist when CMake configures, and
# its own rule depends only on its list of inputs. Empty stand-ins satisfy the
# first (the generator, built later, is newer, so it always overwrites them);
# the appended dependency makes the catalogue follow every regeneration.
# Linked into the shared plug-in formats, hence position-independent.
function(taplo_add_generated_binary_data target namespace header dir)
    file(MAKE_DIRECTORY ${dir})
    foreach(_res ${ARGN})
        if(NOT EXISTS ${_res})
            file(WRITE ${_res} "")
        endif()
    endforeach()
    juce_add_binary_data(${target} NAMESPACE ${namespace} HEADER_NAME ${header} SOURCES ${ARGN})
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode/BinaryData1.cpp
        APPEND
        DEPENDS ${ARGN})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The library itself is declared after the plug-in (taplo_add_gui_image_library):
# ninja starts ready steps in the order they are declared, and its compiles are
# wanted only when the plug-in links.
macro(taplo_add_gui_image_library)
    taplo_add_generated_binary_data(TaploGuiImages synthGuiImages synthGuiImages.h ${TAPLO_GUI_RESOURCE_DIR}
        ${TAPLO_GUI_RESOURCE_PATHS})
endmacro()
