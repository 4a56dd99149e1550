// Small helpers for the stage view tests: drags measured from a press point, wheel and pinch events, a view
// shown on the desktop so that repaints turn into paints, and voice rows.
#pragma once

#include "engine/VoiceDisplay.h"
#include "support/GuiTestSupport.h"
#include "ui/views/MadeViewBase.h"
#include <gtest/gtest.h>
#include <thread>

namespace vt::test
{
// A drag event whose press point is `from`, as the framework delivers it while the button stays down.
inline juce::MouseEvent dragEvent (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                                   juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), to, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, from, now, 1, true };
}

// Press at `from`, then drag to `to`.
inline void pressAndDrag (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    pressAt (c, from);
    c.mouseDrag (dragEvent (c, from, to));
}

inline void wheelAt (juce::Component& c, juce::Point<float> at, float deltaX, float deltaY,
                     juce::ModifierKeys mods = {})
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = deltaX;
    wheel.deltaY = deltaY;
    c.mouseWheelMove (mouseEventFor (c, at, mods), wheel);
}

inline void doubleClickAt (juce::Component& c, juce::Point<float> at)
{
    c.mouseDoubleClick (mouseEventFor (c, at, juce::ModifierKeys::leftButtonModifier, 2));
}

// Counts a component's repaint requests: the framework tells a component's cached image of every repaint
// of a visible component, window or not. The component owns the image; the counter shares the count.
class RepaintCounter
{
public:
    explicit RepaintCounter (juce::Component& c)
    {
        c.setVisible (true);
        c.setCachedComponentImage (new Image (count));
    }

    // Repaints since the last call.
    int take() { return std::exchange (*count, 0); }

private:
    struct Image : juce::CachedComponentImage
    {
        explicit Image (std::shared_ptr<int> c) : seen (std::move (c)) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++*seen; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++*seen; return true; }
        void releaseResources() override {}
        std::shared_ptr<int> seen;
    };
    std::shared_ptr<int> count = std::make_shared<int> (0);
};

// Pixels of at least 3 % opacity outside the component in an image made by paintComponent at scale 1. The
// framework's stroker leaves slivers of opacity 1/255 across the whole image beside a dead flat polyline
// stroked with curved joints, which nobody can see.
inline int visiblePixelsOutside (const juce::Image& image, int margin)
{
    const juce::Rectangle<int> inside (margin - 1, margin - 1, image.getWidth() - 2 * margin + 2, image.getHeight() - 2 * margin + 2);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! inside.contains (x, y) && image.getPixelAt (x, y).getAlpha() >= 8)
                ++count;
    return count;
}

inline VoiceRows idleRows()
{
    VoiceRows rows;
    resetVoiceDisplays (rows);
    return rows;
}

inline VoiceDisplayValues voiceRow (int state, int method, float sinceNoteOn, float onsetTime = -1.0f,
                                    float movementPos = 0.0f, int cyclesDone = 0, int note = 60)
{
    VoiceDisplayValues r;
    r.state = state;
    r.method = method;
    r.sinceNoteOn = sinceNoteOn;
    r.onsetTime = onsetTime;
    r.movementPos = movementPos;
    r.cyclesDone = cyclesDone;
    r.note = note;
    return r;
}
inline juce::juce_wchar readGlyphCharacter (juce::InputStream& in)
{
    const auto n = (juce::uint32) (juce::uint16) in.readShort();
    if (n < 0xd800 || n > 0xdfff)
        return (juce::juce_wchar) n;
    const auto low = (juce::uint32) (juce::uint16) in.readShort();
    return (juce::juce_wchar) (0x10000 + (((n - 0xd800) << 10) | (low - 0xdc00)));
}

// Both valid, of one size and every pixel the same.
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The characters whose glyphs a face read from font data has loaded, in the order loaded. Such a face loads a
// glyph, with no lock, the first time it lays out or draws it: a face nothing has drawn with holds none.
inline juce::String loadedGlyphs (const juce::Typeface::Ptr& face)
{
    auto* custom = dynamic_cast<juce::CustomTypeface*> (face.get());
    if (custom == nullptr)
    {
        ADD_FAILURE() << face->getName() << " " << face->getStyle() << " is not a face read from font data";
        return {};
    }
    juce::MemoryOutputStream packed;
    custom->writeToStream (packed);
    juce::MemoryInputStream packedIn (packed.getData(), packed.getDataSize(), false);
    juce::GZIPDecompressorInputStream in (packedIn);
    in.readString(); // name
    in.readBool();   // bold
    in.readBool();   // italic
    in.readFloat();  // ascent
    readGlyphCharacter (in); // the default character
    juce::String loaded;
    for (int i = in.readInt(); i > 0 && ! in.isExhausted(); --i)
    {
        loaded += juce::String::charToString (readGlyphCharacter (in));
        in.readFloat(); // advance
        juce::Path().loadPathFromStream (in);
    }
    return loaded;
}

// Runs a picture's job on a thread of its own while nothing else draws: the look's faces, which nothing may have
// drawn with before, load no glyph on that thread, while each of the picture's own faces given does.
inline void expectTheJobLoadsGlyphsOnlyIntoItsOwnFaces (const DesignSystem& look, const std::function<void()>& job,
                                                        std::initializer_list<juce::Typeface::Ptr> ownFaces)
{
    const juce::Typeface::Ptr lookFaces[] = { look.regularFace, look.mediumFace };
    for (const auto& face : lookFaces)
        ASSERT_EQ (loadedGlyphs (face), juce::String()) << face->getStyle() << ": the case needs a look nothing has drawn with";
    std::thread (job).join();
    for (const auto& face : lookFaces)
        EXPECT_EQ (loadedGlyphs (face), juce::String()) << face->getStyle() << ": the look's face loaded these on the picture's thread";
    for (const auto& face : ownFaces)
        EXPECT_NE (loadedGlyphs (face), juce::String()) << face->getStyle() << ": the picture drew nothing in its own face";
}

// JUCE 7 keeps the last 128 texts that drawText and drawFittedText laid out, for every thread, by font name and size
// and not by face, and draws a text found there with the face it was laid out in. Laying out as many others, in a
// face nobody else uses, drops them: the texts drawn next are laid out in the faces they are drawn in.
inline void forgetLaidOutTexts()
{
    juce::Image scratch (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (scratch);
    g.setFont (juce::Font (juce::Typeface::createSystemTypefaceFor (interRegularData().data, interRegularData().size)));
    for (int i = 0; i <= 128; ++i)
    {
        g.drawText (juce::String (i), 0, 0, 8, 8, juce::Justification::left);
        g.drawFittedText (juce::String (i), 0, 0, 8, 8, juce::Justification::left, 1);
    }
}
} // namespace vt::test
