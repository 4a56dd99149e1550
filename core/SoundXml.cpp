/*
 * Saves a made sound as a "Sound" element and builds it again. Single numbers go into attributes,
 * doubles as the hex of their bits except for the normalise range, while arrays go into a BlobMap
 * under prefixes such as "m0" or "onset", so the element and the map belong together. Reading
 * fills a new LoopSet: an available method or onset loads its fields and arrays, then their sizes
 * are checked against each other, and one mismatch or the lack of an available method makes the
 * whole read return null. Provenance and measurements are read leniently, with defaults and
 * clamps.
 */
#include "core/SoundXml.h"

#include "core/SnippetList.h"
#include "platform/NumberReading.h"
#include <algorithm>
#include <bit>
#include <cmath>

namespace vt
{
namespace
{
constexpr double smallestRatio = 0.001;
constexpr int lastLetter = 7;
constexpr int lastSuggestion = numLoopMethods - 1;
// An available method outside this range fails methodIsConsistent, and with it the whole sound.
constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

// Defaults of attributes that the made sound's own defaults do not give.
constexpr float defaultMethodGain = 0.0f;
constexpr int defaultMethodFrames = 1;
// Zero fails onsetIsConsistent, so an available onset must state its frame count.
constexpr int defaultOnsetFrames = 0;

void setFlag (juce::XmlElement& element, const juce::Identifier& name, bool value)
{
    element.setAttribute (name, value ? "1" : "0");
}

float hexToFloat (const juce::XmlElement& element, const juce::Identifier& name, float fallback)
{
    // A double beyond the float range rounds to infinity, which the engine must never see.
    const auto value = (float) hexToDouble (element, name, fallback);
    return std::isfinite (value) ? value : fallback;
}

double decimalToDouble (const juce::XmlElement& element, const juce::Identifier& name, double fallback)
{
    const double value = readDecimalDoubleAttribute (element, name, fallback);
    return std::isfinite (value) ? value : fallback;
}

// Writer and reader both build chunk names from this, so "m2.envelope" belongs to method 2.
// Changing it cuts stored arrays off from their methods.
juce::String methodPrefix (int index)
{
    return "m" + juce::String (index);
}

const juce::String onsetPrefix = "onset";

// Counts are compared in 64 bits, so no crafted frame count can wrap a product into a match.
bool holds (size_t count, int64_t frames, size_t bands) noexcept
{
    // For an array over frames and bands: 4 frames of 3 bands need exactly 12 values.
    return (int64_t) count == frames * (int64_t) bands;
}

// For curves with one value per frame that may be left out: with 4 frames, 0 or 4 values pass.
bool emptyOrHolds (size_t count, int64_t frames) noexcept
{
    return count == 0 || (int64_t) count == frames;
}

// Zero must be refused here, since with no bands holds() would accept empty arrays for whatever
// frame count.
bool bandCountFits (size_t bands) noexcept
{
    return bands >= 1 && bands <= (size_t) Recipe::maxBands;
}

// What the rebuild and the voices rely on: a recipe that can be rebuilt at the owner's loop length into one
// band loop per band edge.
bool recipeMatches (const Recipe& recipe, int32_t length, size_t bands, bool phaseAllowed) noexcept
{
    // There is one versions entry per band. phaseAllowed is true for methods and false for the
    // onset, whose recipe must have no phase layer.
    return recipe.isValid() && recipe.length == length && recipe.versions.size() == bands
           && (phaseAllowed || ! recipe.hasPhaseLayer());
}

// Parts keep their sequence because readSoundSnippets takes the play order from it. With no parts
// there is no element, and samePitch is not stored either.
void writeSnippets (const LoopSet& sound, juce::XmlElement& element)
{
    if (sound.parts.empty())
        return;
    auto* snippets = element.createNewChildElement ("Snippets");
    if (sound.samePitch)
        snippets->setAttribute ("samePitch", "1");
    for (const auto& part : sound.parts)
    {
        auto* p = snippets->createNewChildElement ("Part");
        doubleToHex (*p, "start", part.start);
        doubleToHex (*p, "end", part.end);
        doubleToHex (*p, "offset", part.offset);
        doubleToHex (*p, "ratio", part.ratio);
        p->setAttribute ("letter", part.letter);
    }
}

// The measurements stored as hex, in the order written; "onsetSettled" stands between the two runs.
struct MeasuredDouble
{
    const char* name;
    // A pointer to member lets one table serve both writeMeasured and readMeasured, so a new
    // measurement of this kind needs only one new row.
    double Measured::*field;
};

// The names are the stored attribute names; renaming one makes saved sounds read that
// measurement's default.
constexpr MeasuredDouble measuredBeforeSettled[] {
    { "pitchHz", &Measured::pitchHz },
    { "aperiodicity", &Measured::aperiodicity },
    { "pitchSpreadCents", &Measured::pitchSpreadCents },
    { "movementRateHz", &Measured::movementRateHz },
    { "harmonicPercent", &Measured::harmonicPercent },
    { "onsetSeconds", &Measured::onsetSeconds },
    { "steadyStart", &Measured::steadyStart },
    { "steadyEnd", &Measured::steadyEnd },
};

constexpr MeasuredDouble measuredAfterSettled[] {
    { "toneChangeDb", &Measured::toneChangeDb },
    { "fundamentalDropDb", &Measured::fundamentalDropDb },
    { "trebleLossDb", &Measured::trebleLossDb },
};

void writeMeasured (const Measured& m, juce::XmlElement& sound)
{
    auto* e = sound.createNewChildElement ("Measured");
    setFlag (*e, "pitched", m.pitched);
    for (const auto& d : measuredBeforeSettled)
        doubleToHex (*e, d.name, m.*d.field);
    setFlag (*e, "onsetSettled", m.onsetSettled);
    for (const auto& d : measuredAfterSettled)
        doubleToHex (*e, d.name, m.*d.field);
    e->setAttribute ("toneWarning", m.toneWarning);
    e->setAttribute ("suggestion", m.suggestion);
    e->setAttribute ("suggestionReason", m.suggestionReason);
}

void writeMethod (const Method& m, int index, juce::XmlElement& sound, BlobMap& blobs)
{
    auto* e = sound.createNewChildElement ("Method");
    e->setAttribute ("index", index);
    setFlag (*e, "available", m.available);
    e->setAttribute ("whyNot", m.whyNot);
    // An unavailable method ends here with no chunks and no recipe, and readMethod stops at the
    // same point.
    if (! m.available)
        return;

    e->setAttribute ("length", m.length);
    doubleToHex (*e, "sampleRate", m.sampleRate);
    doubleToHex (*e, "rootHz", m.rootHz);
    doubleToHex (*e, "gain", m.gain);
    setFlag (*e, "banded", m.banded);
    e->setAttribute ("numFrames", m.numFrames);
    doubleToHex (*e, "frameSeconds", m.frameSeconds);
    doubleToHex (*e, "wobbleCents", m.wobbleCents);

    const auto prefix = methodPrefix (index);
    blobs.putFloats (prefix + ".bandLowHz", m.bandLowHz);
    blobs.putFloats (prefix + ".envelope", m.envelope);
    blobs.putFloats (prefix + ".pitchCents", m.pitchCents);
    // A stereo envelope that does not match the mono one could not be played, so it is left out.
    if (! m.envelopeLeft.empty() && m.envelopeLeft.size() == m.envelope.size()
        && m.envelopeRight.size() == m.envelope.size())
    {
        blobs.putFloats (prefix + ".envelopeLeft", m.envelopeLeft);
        blobs.putFloats (prefix + ".envelopeRight", m.envelopeRight);
    }
    blobs.putFloats (prefix + ".bandLevelDb", m.bandLevelDb);
    blobs.putFloats (prefix + ".spectrumDb", m.spectrumDb);
    blobs.putFloats (prefix + ".harmonicDb", m.harmonicDb);
    // The recipe's chunks share this prefix, so the names used above must stay distinct from those
    // in writeRecipeXml.
    writeRecipeXml (*e, blobs, prefix, m.recipe);
}

void writeOnset (const Onset& o, juce::XmlElement& sound, BlobMap& blobs)
{
    auto* e = sound.createNewChildElement ("Onset");
    setFlag (*e, "available", o.available);
    if (! o.available)
        return;

    doubleToHex (*e, "seconds", o.seconds);
    e->setAttribute ("numFrames", o.numFrames);
    e->setAttribute ("taperFrames", o.taperFrames);
    doubleToHex (*e, "frameSeconds", o.frameSeconds);
    doubleToHex (*e, "maxCents", o.maxCents);
    e->setAttribute ("length", o.length);

    blobs.putFloats (onsetPrefix + ".shape", o.shape);
    blobs.putFloats (onsetPrefix + ".gains", o.gains);
    blobs.putFloats (onsetPrefix + ".cents", o.cents);
    blobs.putFloats (onsetPrefix + ".bandLowHz", o.bandLowHz);
    writeRecipeXml (*e, blobs, onsetPrefix, o.recipe);
}

void readProvenance (const juce::XmlElement& e, LoopSet& sound)
{
    sound.sourceId = e.getStringAttribute ("sourceId", "original");
    sound.recording = e.getStringAttribute ("recording");
    sound.attackEndByHand = hexToDouble (e, "attackEndByHand", -1.0);
    sound.snippetStart = hexToDouble (e, "snippetStart", 0.0);
    sound.snippetEnd = hexToDouble (e, "snippetEnd", 0.0);
    sound.recordingReversed = e.getBoolAttribute ("recordingReversed", false);
    sound.recordingNormalised = e.getBoolAttribute ("recordingNormalised", false);
    sound.normaliseFrom = decimalToDouble (e, "normaliseFrom", 0.0);
    sound.normaliseTo = decimalToDouble (e, "normaliseTo", 0.0);

    if (const auto* snippets = e.getChildByName ("Snippets"))
    {
        sound.samePitch = snippets->getBoolAttribute ("samePitch", false);
        for (const auto* p : snippets->getChildWithTagNameIterator ("Part"))
        {
            SnippetPart part;
            part.start = hexToDouble (*p, "start", 0.0);
            part.end = hexToDouble (*p, "end", 0.0);
            part.offset = hexToDouble (*p, "offset", 0.0);
            // A stored 0.0 or -2.0 becomes 0.001. NaN cannot arrive here, because hexToDouble
            // turns it into the fallback 1.0.
            part.ratio = std::max (smallestRatio, hexToDouble (*p, "ratio", 1.0));
            // Letters are only clamped here, 12 to 7 and -3 to 0; whether each occurs once is
            // checked by readSoundSnippets, not by this read.
            part.letter = std::clamp (vt::intAttribute (*p, "letter", 0), 0, lastLetter);
            sound.parts.push_back (part);
        }
    }
}

void readMeasured (const juce::XmlElement& e, Measured& m)
{
    // A default Measured supplies the fallbacks, so a missing number or flag reads as if it had
    // never been set.
    const Measured defaults;
    m.pitched = e.getBoolAttribute ("pitched", defaults.pitched);
    const auto readRun = [&] (const auto& run)
    {
        for (const auto& d : run)
            m.*d.field = hexToDouble (e, d.name, defaults.*d.field);
    };
    readRun (measuredBeforeSettled);
    readRun (measuredAfterSettled);
    m.onsetSettled = e.getBoolAttribute ("onsetSettled", defaults.onsetSettled);
    m.toneWarning = vt::intAttribute (e, "toneWarning", defaults.toneWarning);
    m.suggestion = std::clamp (vt::intAttribute (e, "suggestion", defaults.suggestion), 0, lastSuggestion);
    m.suggestionReason = e.getStringAttribute ("suggestionReason");
}

// With 4 frames and 3 bands, envelope needs 12 values, pitchCents 0 or 4, the stereo envelopes
// both 0 or both 12, and the recipe 3 versions at the method's own length. A false result makes
// readSoundXml give up the whole sound.
bool methodIsConsistent (const Method& m)
{
    const auto bands = m.bandLowHz.size();
    const int64_t frames = m.numFrames;
    return m.length >= 1 && frames >= 1 && m.sampleRate >= lowestSampleRate && m.sampleRate <= highestSampleRate
           && m.frameSeconds > 0.0 && std::isfinite (m.frameSeconds) && bandCountFits (bands)
           && holds (m.envelope.size(), frames, bands) && emptyOrHolds (m.pitchCents.size(), frames)
           && m.envelopeLeft.size() == m.envelopeRight.size()
           && (m.envelopeLeft.empty() || m.envelopeLeft.size() == m.envelope.size())
           && recipeMatches (m.recipe, m.length, bands, true);
}

// A fresh method from one element, so a later element of the same index replaces everything an earlier set.
bool readMethod (const juce::XmlElement& e, int index, const BlobMap& blobs, Method& m)
{
    m = Method {};
    m.available = e.getBoolAttribute ("available", false);
    m.whyNot = e.getStringAttribute ("whyNot");
    // Nothing more was written for it, so this counts as success; readSoundXml asks separately for
    // at least one available method.
    if (! m.available)
        return true;

    m.length = vt::intAttribute (e, "length", 0);
    m.sampleRate = hexToDouble (e, "sampleRate", Method {}.sampleRate);
    m.rootHz = hexToDouble (e, "rootHz", 0.0);
    m.gain = hexToFloat (e, "gain", defaultMethodGain);
    m.banded = e.getBoolAttribute ("banded", false);
    m.numFrames = vt::intAttribute (e, "numFrames", defaultMethodFrames);
    m.frameSeconds = hexToDouble (e, "frameSeconds", Method {}.frameSeconds);
    m.wobbleCents = hexToFloat (e, "wobbleCents", 0.0f);

    const auto prefix = methodPrefix (index);
    // The calls run left to right and stop at the first failure. methodIsConsistent has to come
    // last, since it compares arrays that the earlier calls fill. After a failure m may be half
    // filled, but readSoundXml then discards the whole LoopSet.
    return blobs.getFiniteFloats (prefix + ".bandLowHz", m.bandLowHz, true)
           && blobs.getFiniteFloats (prefix + ".envelope", m.envelope, true)
           && blobs.getFiniteFloats (prefix + ".pitchCents", m.pitchCents, false)
           && blobs.getFiniteFloats (prefix + ".bandLevelDb", m.bandLevelDb, false)
           && blobs.getFiniteFloats (prefix + ".spectrumDb", m.spectrumDb, false)
           && blobs.getFiniteFloats (prefix + ".harmonicDb", m.harmonicDb, false)
           && blobs.getFiniteFloats (prefix + ".envelopeLeft", m.envelopeLeft, false)
           && blobs.getFiniteFloats (prefix + ".envelopeRight", m.envelopeRight, false)
           && readRecipeXml (e, blobs, prefix, m.recipe) && methodIsConsistent (m);
}

// shape and gains both need frames times bands values, cents needs none or one per frame, and the
// taper may not be longer than the onset itself.
bool onsetIsConsistent (const Onset& o)
{
    const auto bands = o.bandLowHz.size();
    const int64_t frames = o.numFrames;
    return frames >= 1 && o.taperFrames <= frames && o.frameSeconds > 0.0 && std::isfinite (o.frameSeconds)
           && bandCountFits (bands) && holds (o.shape.size(), frames, bands) && holds (o.gains.size(), frames, bands)
           && emptyOrHolds (o.cents.size(), frames) && recipeMatches (o.recipe, o.length, bands, false);
}

// Fills o in place without resetting it first, so it needs a fresh Onset, which readSoundXml gets
// from makeLoopSet. An element marked unavailable leaves o untouched and still counts as success.
bool readOnset (const juce::XmlElement& e, const BlobMap& blobs, Onset& o)
{
    if (! e.getBoolAttribute ("available", false))
        return true;

    o.available = true;
    o.seconds = hexToDouble (e, "seconds", 0.0);
    o.numFrames = vt::intAttribute (e, "numFrames", defaultOnsetFrames);
    o.taperFrames = std::max (1, vt::intAttribute (e, "taperFrames", 1));
    o.frameSeconds = hexToDouble (e, "frameSeconds", Onset {}.frameSeconds);
    o.maxCents = hexToFloat (e, "maxCents", 0.0f);
    o.length = vt::intAttribute (e, "length", 0);

    return blobs.getFiniteFloats (onsetPrefix + ".shape", o.shape, true)
           && blobs.getFiniteFloats (onsetPrefix + ".gains", o.gains, true)
           && blobs.getFiniteFloats (onsetPrefix + ".cents", o.cents, false)
           && blobs.getFiniteFloats (onsetPrefix + ".bandLowHz", o.bandLowHz, true)
           && readRecipeXml (e, blobs, onsetPrefix, o.recipe) && onsetIsConsistent (o);
}
} // namespace

std::shared_ptr<LoopSet> makeLoopSet()
{
    return std::make_shared<LoopSet>();
}

// Stores the bit pattern, so a finite value comes back unchanged: 1.0 is written as
// 3ff0000000000000 and -1.0 as bff0000000000000. Leading zeros are dropped, so 0.0 is just 0.
// Infinity and NaN are written too, but hexToDouble reads them as its fallback.
void doubleToHex (juce::XmlElement& element, const juce::Identifier& name, double value)
{
    element.setAttribute (name, juce::String::toHexString (std::bit_cast<juce::uint64> (value)));
}

double hexToDouble (const juce::XmlElement& element, const juce::Identifier& name, double fallback)
{
    // Only a missing attribute gives the fallback here; one that is present but has no hex digits
    // leaves the bits at zero and reads as 0.0.
    if (! element.hasAttribute (name.toString()))
        return fallback;

    // Characters that are not hexadecimal digits are skipped; the shift keeps only the last 16 digits.
    juce::uint64 bits = 0;
    const auto text = element.getStringAttribute (name);
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (const int digit = juce::CharacterFunctions::getHexDigitValue (*p); digit >= 0)
            bits = (bits << 4) | (juce::uint64) digit;

    // Exponent bits all set mean infinity or NaN. Refusing both here means that range tests and
    // clamps in the callers see finite numbers, as long as their fallback is finite.
    constexpr juce::uint64 exponentMask = 0x7ff0000000000000ull;
    if ((bits & exponentMask) == exponentMask)
        return fallback;
    return std::bit_cast<double> (bits);
}

// Serves each available method and the onset alike; the prefix keeps their chunks apart in the
// shared map.
void writeRecipeXml (juce::XmlElement& owner, BlobMap& blobs, const juce::String& prefix, const Recipe& recipe)
{
    auto* e = owner.createNewChildElement ("Recipe");
    e->setAttribute ("length", recipe.length);
    setFlag (*e, "powerOne", recipe.powerOne);

    blobs.putComplex (prefix + ".mid", recipe.mid);
    blobs.putComplex (prefix + ".side", recipe.side);
    // phaseMid alone decides whether both phase chunks are written. They can be absent, so
    // readRecipeXml passes false for these two and true for mid and side.
    if (! recipe.phaseMid.empty())
    {
        blobs.putComplex (prefix + ".phaseMid", recipe.phaseMid);
        blobs.putComplex (prefix + ".phaseSide", recipe.phaseSide);
    }
    blobs.putInts (prefix + ".firstBin", recipe.firstBin);
    blobs.putInts (prefix + ".versions", recipe.versions);
}

// A missing "Recipe" element fails the owner. The length read here is not yet compared with
// anything; recipeMatches later holds it against the owner's length.
bool readRecipeXml (const juce::XmlElement& owner, const BlobMap& blobs, const juce::String& prefix, Recipe& recipe)
{
    const auto* e = owner.getChildByName ("Recipe");
    if (e == nullptr)
        return false;

    recipe.length = vt::intAttribute (*e, "length", 0);
    recipe.powerOne = e->getBoolAttribute ("powerOne", false);
    // Every array is sized by its chunk, never by the declared length, so a crafted length costs nothing.
    return blobs.getFiniteComplex (prefix + ".mid", recipe.mid, true)
           && blobs.getFiniteComplex (prefix + ".side", recipe.side, true)
           && blobs.getFiniteComplex (prefix + ".phaseMid", recipe.phaseMid, false)
           && blobs.getFiniteComplex (prefix + ".phaseSide", recipe.phaseSide, false)
           && blobs.getInts (prefix + ".firstBin", recipe.firstBin) && blobs.getInts (prefix + ".versions", recipe.versions);
}

void writeSoundXml (const LoopSet& sound, juce::XmlElement& parent, BlobMap& blobs)
{
    auto* e = parent.createNewChildElement ("Sound");
    e->setAttribute ("sourceId", sound.sourceId);
    e->setAttribute ("recording", sound.recording);
    doubleToHex (*e, "attackEndByHand", sound.attackEndByHand);
    doubleToHex (*e, "snippetStart", sound.snippetStart);
    doubleToHex (*e, "snippetEnd", sound.snippetEnd);
    // Written only when true, since readProvenance takes a missing flag as false.
    if (sound.recordingReversed)
        e->setAttribute ("recordingReversed", "1");
    if (sound.recordingNormalised)
        e->setAttribute ("recordingNormalised", "1");
    // The range is stored only when recordingNormalised is off and the range is not empty. Its
    // decimal text still reads back exactly; missing values read as 0.0 to 0.0, an empty range.
    if (! sound.recordingNormalised && sound.normaliseTo > sound.normaliseFrom)
    {
        e->setAttribute ("normaliseFrom", exactDecimalText (sound.normaliseFrom));
        e->setAttribute ("normaliseTo", exactDecimalText (sound.normaliseTo));
    }

    writeSnippets (sound, *e);
    writeMeasured (sound.measured, *e);
    // Each slot is written with its index, available or not, because the reader goes by index and
    // not by position.
    for (int index = 0; index < numLoopMethods; ++index)
        writeMethod (sound.methods[(size_t) index], index, *e, blobs);
    writeOnset (sound.onset, *e, blobs);
}

std::shared_ptr<LoopSet> readSoundXml (const juce::XmlElement& parent, const BlobMap& blobs)
{
    const auto* e = parent.getChildByName ("Sound");
    if (e == nullptr)
        return nullptr;

    auto sound = makeLoopSet();
    readProvenance (*e, *sound);
    if (const auto* measured = e->getChildByName ("Measured"))
        readMeasured (*measured, sound->measured);

    for (const auto* method : e->getChildWithTagNameIterator ("Method"))
    {
        const int index = vt::intAttribute (*method, "index", -1);
        // A missing or out-of-range index must be caught before it addresses the methods. Slots
        // without an element stay as makeLoopSet left them.
        if (! method->hasAttribute ("index") || index < 0 || index >= numLoopMethods
            || ! readMethod (*method, index, blobs, sound->methods[(size_t) index]))
            return nullptr;
    }
    // readMethod accepts unavailable methods, so a sound made up of nothing else is caught here.
    if (std::none_of (sound->methods.begin(), sound->methods.end(), [] (const Method& m) { return m.available; }))
        return nullptr;

    // A sound without an "Onset" element is accepted; one that is present but inconsistent loses
    // the whole sound.
    if (const auto* onset = e->getChildByName ("Onset"); onset != nullptr && ! readOnset (*onset, blobs, sound->onset))
        return nullptr;
    return sound;
}
} // namespace vt
