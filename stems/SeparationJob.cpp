#include "stems/SeparationJob.h"

namespace vt
{
SeparationJob::SeparationJob() : juce::Thread ("Vizidazozi separation", stackBytes)
{
}

SeparationJob::~SeparationJob()
{
    cancel();
    while (isThreadRunning())
        juce::Thread::sleep (2);
}

void SeparationJob::cancel()
{
    cancelFlag = true;
    signalThreadShouldExit();
}

void SeparationJob::run()
{
}
} // namespace vt
