/*
 * Draws seven wave shapes as paths and uses the same outlines for a button's face and for the
 * icons of its popup menu. geometry() divides the face between wave and arrow, which paintButton()
 * then draws. showWaveMenu() opens the menu built by buildWaveMenu() and routes the answer through
 * waveMenuResult() to onWaveChosen. Nothing here changes `wave`, so face and tick keep the old
 * choice until the owner sets it.
 */
#include "ui/widgets/ZavikLfoWaveKey.h"

#include "engine/MusicalTables.h"
#include "ui/look/PopupMenus.h"
#include "ui/look/ZavikLook.h"

namespace vt
{
namespace
{
const juce::PathStrokeType waveStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
} // namespace

ZavikLfoWaveKey::ZavikLfoWaveKey (DesignSystem& l) : juce::Button ("WAVE"), look (l)
{
    ZavikLook::setPill (*this, ZavikLook::pillLight);
}

// Fits the shape into the given box, from its left edge to its right. y grows downwards, so a
// level v between -1 and 1 lies at c - a * v: with y = 0 and h = 14, level 0.5 is at 7 - 3.5 =
// 3.5. An index outside 0 to 6 gives an empty path.
juce::Path ZavikLfoWaveKey::wavePath (int wave, float x, float y, float w, float h)
{
    const auto a = h / 2.0f, c = y + a, top = c - a, bottom = c + a;
    juce::Path p;
    switch (wave)
    {
        case 0:
            p.startNewSubPath (x, c);
            for (int i = 1; i <= 48; ++i)
                p.lineTo (x + (float) i / 48.0f * w,
                          c - a * (float) std::sin (juce::MathConstants<double>::twoPi * i / 48.0));
            break;
        case 1:
            p.startNewSubPath (x, c);
            p.lineTo (x + w / 4.0f, top);
            p.lineTo (x + 3.0f * w / 4.0f, bottom);
            p.lineTo (x + w, c);
            break;
        case 2:
            p.startNewSubPath (x, bottom);
            p.lineTo (x + w, top);
            p.lineTo (x + w, bottom);
            break;
        case 3:
            p.startNewSubPath (x, bottom);
            p.lineTo (x, top);
            p.lineTo (x + w, bottom);
            break;
        case 4:
            p.startNewSubPath (x, c);
            p.lineTo (x, top);
            p.lineTo (x + w / 2.0f, top);
            p.lineTo (x + w / 2.0f, bottom);
            p.lineTo (x + w, bottom);
            p.lineTo (x + w, c);
            break;
        case 5:
        {
            // Each level is held flat to its right edge, then a vertical line leads to the next
            // one at the same x. The last level has no successor, hence the i < 4 test before v[i
            // + 1] is read.
            const float v[] = { 0.55f, -0.35f, 0.95f, -0.85f, 0.15f };
            p.startNewSubPath (x, c - 0.55f * a);
            for (int i = 0; i < 5; ++i)
            {
                const auto right = x + (float) (i + 1) * w / 5.0f;
                p.lineTo (right, c - a * v[i]);
                if (i < 4)
                    p.lineTo (right, c - a * v[i + 1]);
            }
            break;
        }
        case 6:
        {
            const float v[] = { 0.8f, -0.5f, 0.45f, -0.9f, 0.2f };
            p.startNewSubPath (x, c - 0.1f * a);
            for (int i = 1; i <= 5; ++i)
                p.lineTo (x + (float) i * w / 5.0f, c - a * v[i - 1]);
            break;
        }
        default:
            break;
    }
    return p;
}

// The margins are 9 px at the sides and 7 px above and below. The arrow takes its width first,
// then the gap, and the wave gets the rest: width 60 leaves 42, so the arrow is 7, the gap 4 and
// the wave 31. At width 20 the arrow shrinks to 2 and the wave to 0, never below.
ZavikLfoWaveKey::Geometry ZavikLfoWaveKey::geometry (int width, int height)
{
    const auto bh = (float) std::max (0, height - 14), bw = (float) std::max (0, width - 18);
    const auto aw = std::min (bw, 7.0f);
    const auto ww = bw - aw - std::min (bw - aw, 4.0f);
    const auto ax = bw + 9.0f - aw;
    return { { 9.0f, 7.0f, ww, bh },
             { { { ax, bh / 2.0f + 5.0f }, { ax + aw, bh / 2.0f + 5.0f }, { ax + aw / 2.0f, bh / 2.0f + 9.5f } } } };
}

void ZavikLfoWaveKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    look.drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    const auto geo = geometry (getWidth(), getHeight());
    auto colour = juce::Colour (0xff3f3954);
    if (! isEnabled())
        colour = colour.withMultipliedAlpha (0.38f);
    g.setColour (colour);
    const auto r = geo.wave;
    g.strokePath (wavePath (wave, r.getX(), r.getY(), r.getWidth(), r.getHeight()), waveStroke);

    juce::Path arrow;
    arrow.addTriangle (geo.arrow[0], geo.arrow[1], geo.arrow[2]);
    g.fillPath (arrow);
}

juce::PopupMenu ZavikLfoWaveKey::buildWaveMenu() const
{
    const auto iconColour = look.gradientColour1.interpolatedWith (look.gradientColour2, 0.5f).brighter (0.7f);
    juce::PopupMenu menu;
    for (int i = 0; i < numWaves; ++i)
    {
        auto icon = std::make_unique<juce::DrawablePath>();
        icon->setPath (wavePath (i, 0.0f, 0.0f, 30.0f, 14.0f));
        // An open path would still be filled as if closed, so the fill is made invisible and only
        // the stroke shows.
        icon->setFill (juce::Colours::transparentBlack);
        icon->setStrokeType (waveStroke);
        icon->setStrokeFill (iconColour);

        juce::PopupMenu::Item item (lfoWaveNames[(size_t) i]);
        // IDs start at 1 because a popup menu answers 0 when it is dismissed; waveMenuResult()
        // takes the 1 off again.
        item.setID (i + 1).setTicked (i == wave).setImage (std::move (icon));
        menu.addItem (std::move (item));
    }
    return menu;
}

void ZavikLfoWaveKey::showWaveMenu()
{
    showMenuAt (buildWaveMenu(), *this,
                [key = juce::Component::SafePointer<ZavikLfoWaveKey> (this)] (int result) { waveMenuResult (key, result); },
                150);
}

void ZavikLfoWaveKey::waveMenuResult (juce::Component::SafePointer<ZavikLfoWaveKey> key, int result)
{
    if (result > 0 && key != nullptr && key->onWaveChosen)
        key->onWaveChosen (result - 1);
}
} // namespace vt
