# The JUCE formats (VST3, Standalone, and AU on macOS): JUCE's plug-in wrappers around the
# processor, and the library they share, which every other JUCE program here links too. Included
# from the top-level CMakeLists rather than added as a directory: JUCE puts the plug-ins under the
# calling directory's build folder, and build/TesselLeadCompressor_artefacts is where the scripts,
# the package and users find them.

# LV2 is our own plug-in (source/formats/lv2), not JUCE's wrapper.
set(TESSEL_FORMATS VST3 Standalone)
if(APPLE)
    list(APPEND TESSEL_FORMATS AU)
endif()

juce_add_plugin(TesselLeadCompressor
    PRODUCT_NAME "${TESSEL_PRODUCT_NAME}"
    COMPANY_NAME "Tessel Audio"
    COMPANY_WEBSITE "https://tessel-audio.example"
    BUNDLE_ID "audio.tessel.leadcompressor"
    PLUGIN_MANUFACTURER_CODE Tssl
    PLUGIN_CODE TsLc
    DESCRIPTION "Lead-vocal compressor with air and look-ahead limiter"
    FORMATS ${TESSEL_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Dynamics
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX TesselLeadCompressorAU)

# This library holds JUCE's modules, compiled once with the plug-in's settings; the other JUCE
# layers (source/parameters, source/editor) add their code to it, so all of it sees JUCE alike.
target_sources(TesselLeadCompressor PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PluginProcessor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessorEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/State.cpp)

# In sanitizer builds the sanitizer runtime comes with the program that loads the plug-in, so its
# binaries must be allowed to leave those symbols undefined (JUCE links them with --no-undefined).
if(TESSEL_SANITIZE)
    target_link_options(TesselLeadCompressor_VST3 PRIVATE -Wl,-z,undefs)
endif()

target_include_directories(TesselLeadCompressor PUBLIC ${PROJECT_SOURCE_DIR}/source)

target_compile_definitions(TesselLeadCompressor
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(TesselLeadCompressor
    PRIVATE
        tessel_warnings
        juce::juce_audio_utils
        # Not for the plug-in: the tests' reference chain runs JUCE's own filters.
        juce::juce_dsp
    PUBLIC
        tessel_dsp
        tessel_core
        PkgConfig::TESSEL_SYSTEM_CODECS
        juce::juce_recommended_config_flags)

# Everything outside the plug-in wrappers (the LV2 UI, tests, tools, benchmarks) links the JUCE
# library through this target: it carries the module headers and settings the library was
# compiled with.
add_library(tessel_juce_plugin INTERFACE)
target_link_libraries(tessel_juce_plugin INTERFACE TesselLeadCompressor)
target_include_directories(tessel_juce_plugin INTERFACE
    $<TARGET_PROPERTY:TesselLeadCompressor,INCLUDE_DIRECTORIES>)
target_compile_definitions(tessel_juce_plugin INTERFACE
    $<TARGET_PROPERTY:TesselLeadCompressor,COMPILE_DEFINITIONS>)

# Checks JUCE's own code fails harmlessly: its FLAC reader shifts negative samples left, its WAV
# reader casts the bits of a file's channel mask to channel types that do not exist (the renderer
# then refuses the file), MemoryBlock compares empty blocks with memcmp on null, and its number
# reader lets the exponent of text like "1e-99999999999" overflow an int (our own text reading
# does not use it).
if(TESSEL_SANITIZE MATCHES "undefined")
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base,enum)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_basics/juce_audio_basics.cpp
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=enum)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=nonnull-attribute,signed-integer-overflow)
endif()

# JUCE's drawing, widget and device modules, whose classes make the type and pointer checks the
# slowest part of the sanitizer build, keep the checks on arithmetic and array bounds (typed text
# reaches the text editor's layout in the read-out fuzzer), AddressSanitizer and fuzzing coverage.
# Every other module and all our own code keep every check.
if(TESSEL_SANITIZE MATCHES "undefined")
    foreach(module juce_graphics juce_gui_basics juce_gui_extra juce_audio_devices juce_audio_utils)
        set_source_files_properties(${JUCE_MODULES_DIR}/${module}/${module}.cpp PROPERTIES COMPILE_OPTIONS
            "-fno-sanitize=undefined;-fsanitize=signed-integer-overflow,shift,integer-divide-by-zero,float-cast-overflow,bounds,enum,bool,return,unreachable,vla-bound")
    endforeach()
endif()

# Instrumented, JUCE's modules take about a quarter longer to compile at the release level of
# optimisation than at -O1, and are checked no better for it. Our own code keeps the optimisation
# the plug-in ships with. As a source option -O1 comes after JUCE's own -O3.
if(TESSEL_SANITIZE)
    set_property(SOURCE ${juce_module_sources} APPEND PROPERTY COMPILE_OPTIONS -O1)
endif()
