/*
 * Lets component tests run without a person at the screen: it paints into images and measures
 * them, calls mouse handlers with made-up events, and watches parameter gestures. An image from
 * paintComponent goes to statsOf with the same scale and margin, since the painted bounds are
 * worked out again from those two numbers. Images can also be compared pixel by pixel or saved as
 * PNG files. The mouse helpers call the component directly, while pumpMessages lets work posted to
 * the message loop run.
 */
#include "support/GuiTestSupport.h"

#include <set>

namespace vt::test
{
// Called from the initialiser of the constant below, where the comma operator discards its void
// result and yields true.
void installForgivingXErrorHandler();

namespace
{
// Before any test makes a window.
const bool xErrorsForgiven = (installForgivingXErrorHandler(), true);
} // namespace

juce::Image paintComponent (juce::Component& c, float scale, int margin)
{
    // The margin is added after scaling: a width of 100 at scale 1.5 with margin 8 gives 150 + 16
    // = 166 pixels.
    const auto w = juce::roundToInt ((float) c.getWidth() * scale) + 2 * margin;
    const auto h = juce::roundToInt ((float) c.getHeight() * scale) + 2 * margin;
    juce::Image image (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true);
    juce::Graphics g (image);
    // Scaled first and then moved, so the margin stays in image pixels: at scale 2 and margin 8,
    // the point (10, 10) lands on (28, 28).
    g.addTransform (juce::AffineTransform::scale (scale).translated ((float) margin, (float) margin));
    // Unclipped, so that drawing outside the component lands in the margin.
    c.paintEntireComponent (g, true);
    return image;
}

PaintStats statsOf (const juce::Image& image, float scale, int margin, float allowance)
{
    PaintStats s;
    // The component's own area, which is then widened by ceil (scale * (1 + allowance)): 2 pixels
    // at scale 1.5 without allowance, 8 at scale 2 with an allowance of 3.
    const juce::Rectangle<int> inner (margin, margin, image.getWidth() - 2 * margin, image.getHeight() - 2 * margin);
    // One pixel of slack: anti-aliased edges at fractional scales reach the next pixel.
    const auto allowed = inner.expanded (juce::roundToInt (std::ceil (scale * (1.0f + allowance))));
    std::set<juce::uint32> colours;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (c.getAlpha() == 0)
                continue;
            ++s.paintedPixels;
            s.paintedBounds = s.paintedBounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                        : s.paintedBounds.getUnion ({ x, y, 1, 1 });
            if (! allowed.contains (x, y))
                ++s.pixelsOutside;
            // The cap keeps the set small for gradients and photographs, so a result of 64 means
            // 64 or more.
            if (colours.size() < 64)
                colours.insert (c.getARGB());
        }
    s.distinctColours = (int) colours.size();
    return s;
}

juce::Image paintInto (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

int worstDifference (const juce::Image& a, const juce::Image& b)
{
    // One more than the largest possible channel difference, so a size mismatch exceeds every real
    // result.
    if (a.getBounds() != b.getBounds())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Premultiplied values weigh a colour by its alpha, so two fully transparent pixels
            // are equal whatever colour they had.
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
            worst = std::max ({ worst, std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
        }
    return worst;
}

juce::File snapshotFolder()
{
    if (auto dir = juce::SystemStats::getEnvironmentVariable ("VT_SNAPSHOT_DIR", {}); dir.isNotEmpty())
        return juce::File (dir);
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("snapshots");
}

juce::File writeSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = snapshotFolder();
    folder.createDirectory();
    // Characters not allowed in file names are removed, so use the returned file instead of
    // rebuilding the path from the name.
    const auto file = folder.getChildFile (juce::File::createLegalFileName (name) + ".png");
    // FileOutputStream appends to an existing file, so an old picture would otherwise stay in
    // front of the new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // If the stream did not open, nothing is written and the file is still returned; a caller who
    // depends on it must check that it exists.
    if (out.openedOk())
        png.writeImageToStream (image, out);
    return file;
}

juce::MouseEvent mouseEventFor (juce::Component& c, juce::Point<float> position, juce::ModifierKeys modifiers,
                                int clicks, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    // The press position and time equal the current ones, so the event's distance from the drag
    // start is zero even in a drag. A handler under test has to remember the start from its own
    // mouseDown.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             position,
             now,
             clicks,
             dragged };
}

void pressAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    c.mouseDown (mouseEventFor (c, position, modifiers));
}

void dragTo (juce::Component& c, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    c.mouseDrag (mouseEventFor (c, position, modifiers, 1, true));
}

void releaseAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    // The event carries dragged = false, even after dragTo, so a handler asking the event whether
    // the mouse moved sees a plain click.
    c.mouseUp (mouseEventFor (c, position, modifiers));
}

void clickAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    pressAt (c, position, modifiers);
    releaseAt (c, position, modifiers);
}

GestureCounter::GestureCounter (juce::AudioProcessorParameter& p) : parameter (p)
{
    // The parameter must outlive the counter, which unregisters itself in its destructor.
    parameter.addListener (this);
}

GestureCounter::~GestureCounter()
{
    parameter.removeListener (this);
}

// Call it between gestures: if one is open, its end arrives at depth 0 and is flagged. The last
// value is kept.
void GestureCounter::reset()
{
    beginCount = endCount = changeCount = depth = 0;
    badOrder = false;
}

void GestureCounter::parameterValueChanged (int, float newValue)
{
    ++changeCount;
    last = newValue;
}

void GestureCounter::parameterGestureChanged (int, bool starting)
{
    if (starting)
    {
        ++beginCount;
        // Tested before depth changes. Begin, begin, end, end brings depth back to 0, but the
        // second begin has set the flag for good, which is why wellPaired checks both.
        badOrder = badOrder || depth != 0;
        ++depth;
    }
    else
    {
        ++endCount;
        // A lone end finds depth 0, sets the flag and leaves depth at -1.
        badOrder = badOrder || depth != 1;
        --depth;
    }
}

ParameterHost::ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    // The tree adds the layout's parameters to this processor; the null argument means there is no
    // undo manager.
    state = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "TestParams", std::move (layout));
}

ParameterHost::~ParameterHost() = default;

juce::RangedAudioParameter& ParameterHost::parameter (const juce::String& id)
{
    // The id must be one from the layout, as getParameter returns null for others.
    auto* p = state->getParameter (id);
    jassert (p != nullptr);
    return *p;
}

void pumpMessages (int milliseconds)
{
    // Call it on the message thread; it blocks there while messages are dispatched.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace vt::test
