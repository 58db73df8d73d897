// A loadable module for the loader tests.
extern "C" int SampleValue() { return SAMPLE_VALUE; }
