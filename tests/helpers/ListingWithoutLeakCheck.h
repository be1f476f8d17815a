#pragma once

namespace tessel::test
{
// Call first thing in main: a run that only lists the tests skips LeakSanitizer's exit check.
void noteCommandLine (int argc, char** argv);
} // namespace tessel::test
