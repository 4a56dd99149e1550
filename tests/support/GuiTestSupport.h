// Helpers for tests of components: painting into images, review snapshots, synthesised mouse events,
// parameter gesture counting and a small parameter host. GUI tests run under xvfb-run.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>

namespace vt::test
{
//==================================================================================================
// Painting

// What a painted image holds.
struct PaintStats
{
    int paintedPixels = 0;               // pixels with any alpha
    int pixelsOutside = 0;               // painted pixels outside the inner area
    juce::Rectangle<int> paintedBounds;  // smallest rectangle holding every painted pixel
    int distinctColours = 0;             // of the painted pixels, capped at 64
};

// Paints the component (with its children) at the given scale into a transparent image that has a margin
// of `margin` pixels all round, so that anything drawn outside the component's bounds shows up. The paint
// is not clipped to the component, so a component that uses fillAll fills the margin too.
juce::Image paintComponent (juce::Component& c, float scale, int margin = 8);
// Stats over an image made by paintComponent with the same scale and margin. Pixels within `allowance`
// component pixels of the bounds (a drop shadow the framework would clip) do not count as outside.
PaintStats statsOf (const juce::Image& image, float scale, int margin = 8, float allowance = 0.0f);
// Paints a drawing function into a transparent image of the given size.
juce::Image paintInto (int width, int height, const std::function<void (juce::Graphics&)>& draw);
juce::Colour pixelAt (const juce::Image& image, int x, int y);
// Largest difference of one channel of one pixel, premultiplied as blended; 256 when the sizes differ.
int worstDifference (const juce::Image& a, const juce::Image& b);

// Folder for pictures a reviewer may open: $VT_SNAPSHOT_DIR, else "snapshots" beside the test binary.
juce::File snapshotFolder();
// Writes the image as "<name>.png" into the snapshot folder; returns the file.
juce::File writeSnapshot (const juce::Image& image, const juce::String& name);

//==================================================================================================
// Mouse

// A mouse event at a position in the component's own coordinates, as the framework would deliver it.
juce::MouseEvent mouseEventFor (juce::Component& c, juce::Point<float> position,
                                juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                                int clicks = 1, bool dragged = false);
// The handlers called directly, the way a component receives a press, a drag and a release.
void pressAt (juce::Component& c, juce::Point<float> position,
              juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier);
void dragTo (juce::Component& c, juce::Point<float> position,
             juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier);
void releaseAt (juce::Component& c, juce::Point<float> position,
                juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier);
// A whole click (press and release at one place).
void clickAt (juce::Component& c, juce::Point<float> position,
              juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier);

//==================================================================================================
// Parameters

// Counts a parameter's gestures and value changes; flags a begin inside a begin or an end without one.
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter (juce::AudioProcessorParameter& p);
    ~GestureCounter() override;

    int begins() const { return beginCount; }
    int ends() const { return endCount; }
    int valueChanges() const { return changeCount; }
    bool open() const { return depth > 0; }
    // True when every begin was followed by its end before the next begin.
    bool wellPaired() const { return ! badOrder && depth == 0; }
    float lastValue() const { return last; }
    void reset();

private:
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool starting) override;

    juce::AudioProcessorParameter& parameter;
    int beginCount = 0, endCount = 0, changeCount = 0, depth = 0;
    bool badOrder = false;
    float last = 0.0f;
};

// A processor that holds nothing but a parameter tree, for widgets bound to parameters.
class ParameterHost : public juce::AudioProcessor
{
public:
    explicit ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~ParameterHost() override;

    juce::AudioProcessorValueTreeState& tree() { return *state; }
    juce::RangedAudioParameter& parameter (const juce::String& id);

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState> state;
};

//==================================================================================================
// Messages

// Runs the message loop for the given time (posted messages, async updates, menus).
void pumpMessages (int milliseconds);
} // namespace vt::test
