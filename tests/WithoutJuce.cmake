# Tests of the parts without JUCE: the engine, the saved-state block without JUCE and the LV2 DSP
# bundle. Included by tests/CMakeLists.txt in every build; an engine-only build (and so a cross
# build, whose programs run under CMAKE_CROSSCOMPILING_EMULATOR) has nothing else.

# How a script runs a built program: through the emulator in a cross build.
set(tessel_run "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " tessel_run)
    string(APPEND tessel_run " ")
endif()

# The engine's table of bit-exactness cases (fixtures/engine-cases.txt) on the target's lanes (SSE2,
# with every kernel the CPU runs, or NEON) and on the plain arrays: both print the same lines.
# scripts/cross-test.sh compares the 64-bit ARM build's lines with these.
foreach(variant lanes plain)
    add_executable(TesselEngineHash_${variant} engine/EngineHash.cpp ${TESSEL_DSP_SOURCES})
    target_include_directories(TesselEngineHash_${variant} PRIVATE ${PROJECT_SOURCE_DIR}/source)
    target_compile_options(TesselEngineHash_${variant} PRIVATE -ffp-contract=off)
    target_compile_definitions(TesselEngineHash_${variant} PRIVATE TESSEL_ENGINE_CASES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/engine-cases.txt")
endforeach()
target_compile_definitions(TesselEngineHash_plain PRIVATE TESSEL_DSP_PLAIN=1)
add_test(NAME Engine.PlainPathGivesTheSameBits
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/engine/same_lines.sh
            "${tessel_run}$<TARGET_FILE:TesselEngineHash_lanes>" "${tessel_run}$<TARGET_FILE:TesselEngineHash_plain>")
set_tests_properties(Engine.PlainPathGivesTheSameBits PROPERTIES LABELS unit)

# Silence at a resting point skips the chain: the same bits as the full chain, through every change.
add_executable(TesselEngineSilenceTests engine/SilenceTests.cpp ${TESSEL_DSP_SOURCES})
target_include_directories(TesselEngineSilenceTests PRIVATE ${PROJECT_SOURCE_DIR}/source ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(TesselEngineSilenceTests PRIVATE -ffp-contract=off)
target_link_libraries(TesselEngineSilenceTests PRIVATE tessel_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(TesselEngineSilenceTests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300)

# Our LV2 bundle through a plain lilv host, against the in-process engine.
if(NOT TARGET PkgConfig::TESSEL_LILV)
    pkg_check_modules(TESSEL_LILV REQUIRED IMPORTED_TARGET lilv-0)
endif()
add_executable(TesselLv2Tests lv2/Lv2Tests.cpp lv2/HostOrderTests.cpp lv2/InlineDisplayTests.cpp helpers/HeapCalls.cpp)
target_include_directories(TesselLv2Tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/source)
target_compile_definitions(TesselLv2Tests PRIVATE
    TESSEL_LV2_URI="${TESSEL_LV2_URI}"
    TESSEL_LV2_BUNDLE="${TESSEL_LV2_BUNDLE_DIR}"
    TESSEL_LV2_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/lv2-sessions")
target_link_libraries(TesselLv2Tests PRIVATE tessel_dsp tessel_core PkgConfig::TESSEL_LILV tessel_warnings GTest::gtest GTest::gtest_main)
add_dependencies(TesselLv2Tests TesselLeadCompressor_LV2)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    # One emulated process for all of them, each long signal cut short (tests/lv2/Lv2Tests.cpp).
    add_test(NAME Lv2.AllTestsUnderEmulation COMMAND TesselLv2Tests)
    set_tests_properties(Lv2.AllTestsUnderEmulation PROPERTIES LABELS lv2 TIMEOUT 600 ENVIRONMENT TESSEL_EMULATED=1)
else()
    gtest_discover_tests(TesselLv2Tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2 TIMEOUT 300)
endif()

# Makes fixtures of sessions saved by a given LV2 build (tests/fixtures/lv2-sessions/README.md).
add_executable(TesselLv2SaveSession lv2/SaveSession.cpp)
target_include_directories(TesselLv2SaveSession PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(TesselLv2SaveSession PRIVATE tessel_core PkgConfig::TESSEL_LILV tessel_warnings)

# The demo through the LV2 bundle in a lilv host without JUCE: tessel-render's committed bits.
add_executable(TesselLv2RenderDemo lv2/RenderDemo.cpp)
target_compile_definitions(TesselLv2RenderDemo PRIVATE TESSEL_LV2_URI="${TESSEL_LV2_URI}")
target_link_libraries(TesselLv2RenderDemo PRIVATE PkgConfig::TESSEL_LILV tessel_warnings)
add_dependencies(TesselLv2RenderDemo TesselLeadCompressor_LV2)
add_test(NAME Lv2.DemoRendersToTheCommittedChecksum
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lv2/render_demo.sh "${tessel_run}$<TARGET_FILE:TesselLv2RenderDemo>"
            ${PROJECT_SOURCE_DIR}/demo/vocal-phrase.flac ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/demo-render.fnv1a64
            ${CMAKE_CURRENT_BINARY_DIR}/lv2-demo "${TESSEL_LV2_BUNDLE_DIR}")
set_tests_properties(Lv2.DemoRendersToTheCommittedChecksum PROPERTIES LABELS lv2 TIMEOUT 300)


# Our CLAP file through a minimal host of our own, against the in-process engine.
find_package(Threads REQUIRED)
add_executable(TesselClapTests clap/ClapTests.cpp helpers/HeapCalls.cpp)
target_include_directories(TesselClapTests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/source)
target_compile_definitions(TesselClapTests PRIVATE
    TESSEL_CLAP_FILE="${TESSEL_CLAP_FILE}"
    TESSEL_VERSION="${PROJECT_VERSION}"
    TESSEL_PRODUCT_NAME="${TESSEL_PRODUCT_NAME}"
    TESSEL_DEMO_CHECKSUM_FILE="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/demo-render.fnv1a64")
target_link_libraries(TesselClapTests PRIVATE tessel_dsp tessel_core tessel_warnings GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(TesselClapTests TesselLeadCompressor_CLAP)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    # One emulated process for all of them, as for the LV2.
    add_test(NAME Clap.AllTestsUnderEmulation COMMAND TesselClapTests)
    set_tests_properties(Clap.AllTestsUnderEmulation PROPERTIES LABELS clap TIMEOUT 900)
else()
    # The demo's render runs as Clap.DemoRendersToTheCommittedChecksum below, with its input.
    gtest_discover_tests(TesselClapTests DISCOVERY_TIMEOUT 60 TEST_FILTER "-ClapRender.*" PROPERTIES LABELS clap TIMEOUT 300)
endif()

# The demo through the CLAP file as tessel-render renders it: the committed checksum. sox decodes
# the FLAC on the build machine, so the test needs no decoder.
add_test(NAME Clap.DemoRendersToTheCommittedChecksum
    COMMAND sh -c "sox -V1 \"$1\" -e floating-point -b 32 -t raw \"$2\" && TESSEL_CLAP_DEMO_RAW=\"$2\" $3 --gtest_filter=ClapRender.*"
            render_demo ${PROJECT_SOURCE_DIR}/demo/vocal-phrase.flac ${CMAKE_CURRENT_BINARY_DIR}/clap-demo.f32 "${tessel_run}$<TARGET_FILE:TesselClapTests>")
set_tests_properties(Clap.DemoRendersToTheCommittedChecksum PROPERTIES LABELS clap TIMEOUT 300 FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")

# The file shows hosts clap_entry and nothing else.
add_test(NAME Clap.ExportsOnlyTheEntry
    COMMAND sh -c "test \"$(\"$0\" -D --defined-only \"$1\" | awk '{ print $3 }')\" = clap_entry" "${CMAKE_NM}" "${TESSEL_CLAP_FILE}")
set_tests_properties(Clap.ExportsOnlyTheEntry PROPERTIES LABELS clap)
