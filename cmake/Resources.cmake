# The built-in sample library: a host tool synthesises the WAV files and the text
# note into the build tree, and JUCE's binary-data generator compiles them into
# the static library TaploBinaryData (namespace BinaryData, header BinaryData.h).
#
# The order of TAPLO_RESOURCE_FILES is the catalogue order: the generated
# BinaryData::namedResourceList keeps it, and the sample lists depend on it.

set(TAPLO_RESOURCE_FILES
    cymbalthump_cymbal_11.wav
    cymbalthump_cymbal1_stretched.wav
    cymbalthump_cymbal2_stretched.wav
    cymbalthump_cymbal3_stretched.wav
    cymbalthump_cymbal4_stretched.wav
    cymbalthump_cymbal5_stretched.wav
    cymbalthump_cymbal6.wav
    cymbalthump_cymbal7_stretched.wav
    cymbalthump_cymbal8.wav
    cymbalthump_cymbal9.wav
    cymbalthump_cymbal10.wav
    ZB_Hat4.wav
    ZB_Hat6.wav
    ZB_Hat36.wav
    ZB_Hat45.wav
    files.txt
    hihatthump_hat1.wav
    hihatthump_hat2.wav
    hihatthump_hat3.wav
    hihatthump_hat4.wav
    hihatthump_hat5.wav
    hihatthump_hat6.wav
    hihatthump_hat7.wav
    hihat_1.wav
    hihat_2.wav
    hihat_3.wav
    hihat_4.wav
    hihat_5.wav
    kick_1.wav
    kick_2.wav
    kick_3.wav
    kick_4.wav
    kick_5.wav
    kick_6.wav
    kick_7.wav
    kick_8.wav
    kick_9.wav
    kick_10.wav
    kick_11.wav
    kick_12.wav
    kick_13.wav
    kick_14.wav
    kick_15.wav
    kick_16.wav
    kick_17.wav
    kick_18.wav
    kick_19.wav
    kick_20.wav
    kick_21.wav
    kick_22.wav
    misc_1.wav
    misc_2.wav
    misc_3.wav
    misc_4.wav
    misc_5.wav
    misc_6.wav
    misc_7.wav
    snare_1.wav
    snare_2.wav
    snare_3.wav
    snare_4.wav
    snare_5.wav
    snare_6.wav
    snare_7.wav
    snare_8.wav
    snare_9.wav
    snare_10.wav
    snare_11.wav
    snarethump_snare1.wav
    snarethump_snare2.wav
    snarethump_snare3.wav
    snarethump_snare4.wav
    snarethump_snare5.wav
    snarethump_snare6.wav
    snarethump_snare7.wav)

set(TAPLO_RESOURCE_DIR ${CMAKE_BINARY_DIR}/Resources)
list(TRANSFORM TAPLO_RESOURCE_FILES PREPEND ${TAPLO_RESOURCE_DIR}/ OUTPUT_VARIABLE TAPLO_RESOURCE_PATHS)

# The generator is a plain C++ program without JUCE; it runs on the build host.
add_executable(taplo_sample_generator ${CMAKE_SOURCE_DIR}/Resources/generator/SampleGenerator.cpp)

add_custom_command(
    OUTPUT ${TAPLO_RESOURCE_PATHS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAPLO_RESOURCE_DIR}
    COMMAND taplo_sample_generator ${TAPLO_RESOURCE_DIR} ${TAPLO_RESOURCE_FILES}
    DEPENDS taplo_sample_generator
    COMMENT "Synthesising the built-in sample library"
    VERBATIM)

# The library itself is declared after the plug-in (taplo_add_sample_library):
# ninja starts ready steps in the order they are declared, and its compiles are
# wanted only when the plug-in links. The function is in GuiResources.cmake.
macro(taplo_add_sample_library)
    taplo_add_generated_binary_data(TaploBinaryData BinaryData BinaryData.h ${TAPLO_RESOURCE_DIR}
        ${TAPLO_RESOURCE_PATHS})
endmacro()
