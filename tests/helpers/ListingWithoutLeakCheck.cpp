// Listing the tests (CTest's discovery) only builds the list and exits; what it leaves behind
// (JUCE's LV2 host keeps its lilv world until the process ends) is not a leak of any test. The
// runs that execute tests keep LeakSanitizer's exit check.
#include <cstring>

namespace
{
bool onlyListing = false;
}

namespace tessel::test
{
void noteCommandLine (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            onlyListing = true;
}
} // namespace tessel::test

// Asked by LeakSanitizer at exit whether to skip its check.
extern "C" int __lsan_is_turned_off()
{
    return onlyListing ? 1 : 0;
}
