/*
 * Checks a finished LoopSet for internal agreement and describes each break in words.
 * findInvariantBreaks goes through the methods, then the onset, then the measured onset time,
 * adding to one list and carrying on after a break, so a single run can report several. The recipe
 * is the reference: its length and level counts decide what checkTable expects of the loop tables.
 * The sound itself is only read.
 */
#include "support/LoopSetChecks.h"

namespace vt::test
{
namespace
{
constexpr double minLoopRate = 8000.0;
constexpr double maxLoopRate = 768000.0;

// Each band holds its recipe's number of levels, level v being length >> v samples in two channels.
void checkTable (juce::StringArray& breaks, const juce::String& what, const BandLoopTable& table,
                 const std::vector<int32_t>& versions, int length)
{
    // Different band counts end the check here, as the loop below reads versions[b] for every band
    // of the table.
    if (table.size() != versions.size())
    {
        breaks.add (what + " has " + juce::String ((int) table.size()) + " bands, its recipe "
                    + juce::String ((int) versions.size()) + ".");
        return;
    }

    for (size_t b = 0; b < table.size(); ++b)
    {
        if ((int) table[b].size() != versions[b])
            breaks.add (what + " band " + juce::String ((int) b) + " has " + juce::String ((int) table[b].size())
                        + " levels, its recipe " + juce::String (versions[b]) + ".");
        for (size_t v = 0; v < table[b].size(); ++v)
            if (table[b][v].getNumChannels() != 2 || table[b][v].getNumSamples() != (length >> v))
                breaks.add (what + " band " + juce::String ((int) b) + " level " + juce::String ((int) v)
                            + " is not two channels of length >> level samples.");
    }
}

// Only the arrays and tables are looked at; a reason in whyNot, a length or a recipe left in an
// unavailable method does not count as a break.
bool emptyMethod (const Method& m)
{
    return m.bandLoops.empty() && m.phaseBandLoops.empty() && m.bandLowHz.empty() && m.envelope.empty()
           && m.pitchCents.empty() && m.envelopeLeft.empty() && m.envelopeRight.empty() && m.bandLevelDb.empty()
           && m.spectrumDb.empty() && m.harmonicDb.empty();
}
} // namespace

juce::StringArray findInvariantBreaks (const LoopSet& sound)
{
    juce::StringArray breaks;

    for (int i = 0; i < numLoopMethods; ++i)
    {
        const auto& m = sound.methods[(size_t) i];
        const auto what = "Method " + juce::String (i);

        if (! m.available)
        {
            if (! emptyMethod (m))
                breaks.add (what + " is not available but has arrays or tables.");
            continue;
        }

        if (m.length < 1 || m.length != m.recipe.length)
            breaks.add (what + " has length " + juce::String (m.length) + ", its recipe " + juce::String (m.recipe.length) + ".");
        if (m.numFrames < 1)
            breaks.add (what + " has no frames.");
        if (m.sampleRate < minLoopRate || m.sampleRate > maxLoopRate)
            breaks.add (what + " has the sample rate " + juce::String (m.sampleRate) + ".");
        if (m.bandLowHz.empty())
            breaks.add (what + " has no bands.");
        if (! m.recipe.isValid())
            breaks.add (what + " has an invalid recipe.");
        if (m.bandLowHz.size() != m.recipe.versions.size())
            breaks.add (what + " counts its bands differently in bandLowHz and the recipe.");
        // Together with the bandLowHz check above, this ties the numbers of band edges, recipe
        // entries and loop bands to one another.
        checkTable (breaks, what + " bandLoops", m.bandLoops, m.recipe.versions, m.length);
        if (m.recipe.hasPhaseLayer())
            checkTable (breaks, what + " phaseBandLoops", m.phaseBandLoops, m.recipe.versions, m.length);
        else if (! m.phaseBandLoops.empty())
            breaks.add (what + " has a phase table but no phase layer in its recipe.");
        // One value per frame and band: 8 frames of 4 bands need 32. The envelope size of a plain
        // method is not tested here.
        if (m.banded && m.envelope.size() != (size_t) m.numFrames * m.bandLowHz.size())
            breaks.add (what + " has " + juce::String ((int) m.envelope.size()) + " envelope values.");
        // Pitch movement is optional, so an empty list passes; otherwise each frame needs one
        // value.
        if (! m.pitchCents.empty() && (int) m.pitchCents.size() != m.numFrames)
            breaks.add (what + " has " + juce::String ((int) m.pitchCents.size()) + " pitch values.");
        // Two empty sides pass; once either is filled, both must have the size of the common
        // envelope.
        if (m.envelopeLeft.size() != m.envelopeRight.size()
            || (! m.envelopeLeft.empty() && m.envelopeLeft.size() != m.envelope.size()))
            breaks.add (what + " has stereo envelopes of the wrong size.");
    }

    const auto& o = sound.onset;
    // Tested outside the availability check, so it applies to a sound with no onset too.
    if (o.taperFrames < 1)
        breaks.add ("The onset has a taper below one frame.");
    if (o.available)
    {
        if (! o.recipe.isValid() || o.recipe.hasPhaseLayer())
            breaks.add ("The onset has an invalid recipe or one with a phase layer.");
        if (o.length != o.recipe.length)
            breaks.add ("The onset's length differs from its recipe's.");
        const auto cells = (size_t) o.numFrames * o.recipe.versions.size();
        if (o.shape.size() != cells || o.gains.size() != cells)
            breaks.add ("The onset's shape or gains do not hold frames x bands values.");
        checkTable (breaks, "Onset bandLoops", o.bandLoops, o.recipe.versions, o.length);
    }

    // Without an onset the measured time must be 0. The comparison is exact, so the measured value
    // has to be a copy of o.seconds, as LoopSetBuilder::build makes it.
    const double expectedOnset = o.available ? o.seconds : 0.0;
    if (sound.measured.onsetSeconds != expectedOnset)
        breaks.add ("Measured onsetSeconds is " + juce::String (sound.measured.onsetSeconds) + ", the onset says "
                    + juce::String (expectedOnset) + ".");

    return breaks;
}
} // namespace vt::test
