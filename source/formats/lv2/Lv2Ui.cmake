# The editor as the LV2 plug-in's X11 UI: a shared library that sits in the LV2 bundle beside the
# DSP binary and shows only lv2ui_descriptor to hosts. It carries the processor library (and the
# JUCE in it) inside, so a host loading it next to any other JUCE plug-in shares nothing with it.

add_library(TesselLeadCompressor_LV2UI MODULE
    ${CMAKE_CURRENT_LIST_DIR}/Lv2Ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11ErrorTrap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11Events.cpp)
target_compile_definitions(TesselLeadCompressor_LV2UI PRIVATE TESSEL_LV2_URI="${TESSEL_LV2_URI}")
target_link_libraries(TesselLeadCompressor_LV2UI PRIVATE tessel_juce_plugin tessel_warnings X11)
set_target_properties(TesselLeadCompressor_LV2UI PROPERTIES
    OUTPUT_NAME TesselLeadCompressor_ui
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${TESSEL_LV2_BUNDLE_DIR}"
    LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/Lv2Ui.map")
target_link_options(TesselLeadCompressor_LV2UI PRIVATE
    "-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/Lv2Ui.map")
if(NOT TESSEL_SANITIZE)
    target_link_options(TesselLeadCompressor_LV2UI PRIVATE -Wl,--no-undefined)
endif()
