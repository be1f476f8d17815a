#pragma once

// A C interface to the processor, built as a shared library whose JUCE symbols are all hidden.
// Programs that compile JUCE themselves with different settings (plug-in hosting, for one) can
// then run our processor in-process without two JUCE builds clashing.
extern "C"
{
void* tessel_inprocess_create (double sampleRate, int blockSize, int numChannels, float threshold, float gain, float air);
void tessel_inprocess_process (void* processor, float* const* channels, int numChannels, int numSamples);
void tessel_inprocess_destroy (void* processor);
}
