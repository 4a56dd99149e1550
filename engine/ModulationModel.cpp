/*
 * Keeps the editable list of modulation routes, stores it as XML and passes it to the audio
 * thread. Edits change the list under a small spin lock and then call bumpVersion. updateAudioCopy
 * notices the new version and copies the list to audioRoutes without ever waiting, and
 * fillRouteTable exposes that copy. In the other direction, routeSourceValue and targetModulation
 * combine the routes with live values held in atomics to tell how far a control is being moved.
 */
#include "engine/ModulationModel.h"
#include "engine/ModulationEvaluation.h"
#include "engine/RouteTable.h"
#include "platform/NumberReading.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

namespace vt
{
namespace
{
constexpr int lockRetries = 20;
constexpr float newRouteDepth = 0.5f;

// The C library's atoi rules (white space, optional sign, digits up to the first other character,
// 0 without digits), saturating instead of overflowing.
int parseInteger (const juce::String& text) noexcept
{
    // Advancing through the character pointer stops at the terminator, which is none of the
    // accepted characters.
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');
    // One above the largest int, so that -2147483648 can still be reached. Capping after each
    // digit keeps value * 10 well inside 64 bits however long the text is.
    constexpr int64_t limit = (int64_t) std::numeric_limits<int>::max() + 1;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min (limit, value * 10 + (int64_t) (p.getAndAdvance() - '0'));
    }
    if (negative)
        value = -value;
    return (int) std::clamp (value, (int64_t) std::numeric_limits<int>::min(), (int64_t) std::numeric_limits<int>::max());
}

int intAttribute (const juce::XmlElement& xml, const char* name, int absent) noexcept
{
    // The default covers only a missing attribute; one that is there without digits reads as 0.
    return xml.hasAttribute (name) ? parseInteger (xml.getStringAttribute (name)) : absent;
}

// Stored text is outside input: anything that is not a finite number stands for the default.
double finiteAttribute (const juce::XmlElement& xml, const char* name, double absent) noexcept
{
    const double value = vt::decimalAttribute (xml, name, absent);
    return std::isfinite (value) ? value : absent;
}

int targetIndexOf (const juce::String& id) noexcept
{
    for (int t = 0; t < numModTargets; ++t)
        if (id == modTargetIds[(size_t) t])
            return t;
    // readXml drops a route whose target ID is unknown.
    return -1;
}

bool isPlacableRoute (const ModRoute& r) noexcept
{
    return r.source >= 0 && r.source < numModSources && r.target >= 0 && r.target < numModTargets;
}

bool validVia (int via) noexcept
{
    return via == viaNone || isSourceVia (via) || isLagVia (via);
}

// The shortest text that reads back as the same float, so a saved project restores its routes exactly.
juce::String floatText (float value)
{
    // to_chars writes no terminator, so the length comes from the end pointer. It also ignores the
    // locale, which keeps the decimal point a point.
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

float viaScale (const ModRoute& route, float viaValue) noexcept
{
    // The same formula as the via branch of evaluateRoutes; change both together or the displayed
    // amount departs from the sound.
    const float s = std::clamp (viaValue * 0.5f + 0.5f, 0.0f, 1.0f);
    return 1.0f - route.viaAmount + route.viaAmount * s;
}
} // namespace

// Tries once, then 20 more times, then yields between tries, since the holders keep the lock only
// briefly. The lock is not recursive: a thread that calls a locking method while it holds the lock
// waits for ever. The acquire order pairs with the release in the destructor, so the new holder
// sees the finished edit.
ModulationModel::ScopedRouteLock::ScopedRouteLock (const ModulationModel& owner) noexcept : model (owner)
{
    auto tryOnce = [this]
    {
        int expected = 0;
        return model.lock.compare_exchange_strong (expected, 1, std::memory_order_acquire);
    };
    if (tryOnce())
        return;
    for (int i = 0; i < lockRetries; ++i)
        if (tryOnce())
            return;
    while (! tryOnce())
        std::this_thread::yield();
}

ModulationModel::ScopedRouteLock::~ScopedRouteLock()
{
    model.lock.exchange (0, std::memory_order_release);
}

// Runs the owner's hook, then takes the lock. The hook may call locking methods of the model only
// because the lock is still free, which relies on hookRun being declared before held: members are
// initialised in declaration order.
ModulationModel::ScopedEditLock::ScopedEditLock (const ModulationModel& owner) noexcept
    : hookRun ([&owner] {
          if (owner.beforeEditLock != nullptr)
              owner.beforeEditLock();
          return true;
      }())
    , held (owner)
{
}

ModulationModel::ModulationModel()
{
    for (int s = 0; s < numModSources; ++s)
    {
        // Rest values with weights of 1 make every mapped source 0 until live values arrive.
        sourceValues[(size_t) s].store (modSourceRestValue (s), std::memory_order_relaxed);
        sourceWeights[(size_t) s].store (1.0f, std::memory_order_relaxed);
    }
    for (auto& v : routeValues)
        v.store (0.0f, std::memory_order_relaxed);
    // Reserving the maximum here means that adding a route does not allocate while the lock is
    // held.
    routes.reserve ((size_t) maxRoutes);
}

//==============================================================================
int ModulationModel::getNumRoutes() const noexcept
{
    // The count may be out of date as soon as the lock is released, so getRoute checks its index
    // again.
    const ScopedRouteLock held (*this);
    return (int) routes.size();
}

ModRoute ModulationModel::getRoute (int index) const noexcept
{
    const ScopedRouteLock held (*this);
    // An invalid index yields an empty slot with source and target -1.
    return validIndex (index) ? routes[(size_t) index] : ModRoute {};
}

int ModulationModel::findRoute (int source, int target) const noexcept
{
    const ScopedRouteLock held (*this);
    return indexOfRoute (source, target);
}

// Takes no lock itself: the caller must hold it, as findRoute and addRoute do. A source and target
// pair occurs at most once, so the first match is the only one.
int ModulationModel::indexOfRoute (int source, int target) const noexcept
{
    for (size_t i = 0; i < routes.size(); ++i)
        if (routes[i].source == source && routes[i].target == target)
            return (int) i;
    return -1;
}

// The indices hold only until the list next changes.
std::vector<int> ModulationModel::routesOfTarget (int target) const
{
    std::vector<int> indices;
    const ScopedRouteLock held (*this);
    for (size_t i = 0; i < routes.size(); ++i)
        if (routes[i].target == target)
            indices.push_back ((int) i);
    return indices;
}

int ModulationModel::countRoutesOfTarget (int target) const noexcept
{
    const ScopedRouteLock held (*this);
    return (int) std::count_if (routes.begin(), routes.end(), [target] (const ModRoute& r) { return r.target == target; });
}

std::vector<ModRoute> ModulationModel::copyRoutes() const
{
    std::vector<ModRoute> copy;
    // Reserved before locking, so the assignment below copies into ready memory and the lock is
    // held for less time.
    copy.reserve ((size_t) maxRoutes);
    const ScopedRouteLock held (*this);
    copy = routes;
    return copy;
}

std::vector<ModRoute> ModulationModel::copyRoutesOfTarget (int target) const
{
    std::vector<ModRoute> copy;
    const ScopedRouteLock held (*this);
    for (const auto& r : routes)
        if (r.target == target)
            copy.push_back (r);
    return copy;
}

//==============================================================================
bool ModulationModel::appendRoute (const ModRoute& route)
{
    // The caller holds the lock and calls bumpVersion afterwards. This check keeps the list's
    // rules: indices in range, no repeated pair, no more than maxRoutes entries.
    if (! isPlacableRoute (route) || indexOfRoute (route.source, route.target) >= 0 || (int) routes.size() >= maxRoutes)
        return false;
    routes.push_back (route);
    return true;
}

void ModulationModel::toggleTargetMute (int target)
{
    {
        const ScopedRouteLock held (*this);
        bool any = false, allMuted = true;
        for (const auto& r : routes)
            if (r.target == target)
            {
                any = true;
                allMuted = allMuted && r.muted;
            }
        // A mixed group is muted as a whole first: with one of two routes muted, the first call
        // mutes both and the second unmutes both.
        const bool mute = ! (any && allMuted);
        for (auto& r : routes)
            if (r.target == target)
                r.muted = mute;
    }
    // The version must rise after the change. Raised before it, updateAudioCopy could copy the old
    // list, record the new version and miss the edit.
    bumpVersion();
}

void ModulationModel::setRouteDepth (int index, float depth)
{
    // Clamping would let NaN through, and it would then spread into every offset the route adds
    // to.
    if (! std::isfinite (depth))
        return;
    {
        const ScopedEditLock held (*this);
        if (! validIndex (index))
            return;
        auto& r = routes[(size_t) index];
        // Only bipolar routes may have a negative depth; on a unipolar one -0.3 becomes 0.
        r.depth = std::clamp (depth, r.bipolar ? -1.0f : 0.0f, 1.0f);
    }
    bumpVersion();
}

void ModulationModel::setRouteVia (int index, int via, float amount)
{
    {
        const ScopedEditLock held (*this);
        if (! validIndex (index))
            return;
        auto& r = routes[(size_t) index];
        // Anything but a source or a lag mode means none, as the stored form reads it back.
        r.via = validVia (via) ? via : viaNone;
        r.viaAmount = std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 0.0f;
    }
    bumpVersion();
}

// Returns an empty string on success, otherwise a message for the user.
juce::String ModulationModel::addRoute (int source, int target)
{
    if (source < 0 || source >= numModSources || target < 0 || target >= numModTargets)
        return "That modulation source or target does not exist.";

    ModRoute route;
    route.source = source;
    route.target = target;
    route.depth = newRouteDepth;
    // The source decides the starting polarity; toggleBipolar can change it later.
    route.bipolar = isBipolarSource (source);
    {
        const ScopedRouteLock held (*this);
        if (indexOfRoute (source, target) >= 0)
            return "That source already moves this control.";
        // Range and duplicates are already ruled out, so only a full list can make this fail.
        if (! appendRoute (route))
            return "No more modulation routes fit: a sound holds at most " + juce::String (maxRoutes) + ".";
    }
    bumpVersion();
    return {};
}

juce::String ModulationModel::pasteRoutes (const std::vector<ModRoute>& pasted, int target)
{
    // An empty paste leaves the target's present routes alone instead of deleting them.
    if (pasted.empty())
        return {};
    int refusedForRoom = 0;
    {
        // One change, so the audio thread never copies a half-pasted list.
        const ScopedRouteLock held (*this);
        // The old routes go first, which frees their places and keeps them from counting as
        // duplicates of the pasted ones.
        routes.erase (std::remove_if (routes.begin(), routes.end(), [target] (const ModRoute& r) { return r.target == target; }),
                      routes.end());
        for (auto route : pasted)
        {
            route.target = target;
            // Separates a full list from other refusals. With the target rewritten, two pasted
            // routes from the same source collide, and the second is dropped without being
            // counted.
            const bool wouldFit = isPlacableRoute (route) && indexOfRoute (route.source, target) < 0;
            if (! appendRoute (route) && wouldFit)
                ++refusedForRoom;
        }
    }
    bumpVersion();
    if (refusedForRoom > 0)
        return juce::String (refusedForRoom) + (refusedForRoom == 1 ? " route did" : " routes did")
               + " not fit: a sound holds at most " + juce::String (maxRoutes) + " modulation routes.";
    return {};
}

void ModulationModel::removeRoute (int index)
{
    {
        const ScopedEditLock held (*this);
        if (! validIndex (index))
            return;
        // Later routes move down by one, so indices a caller has kept no longer fit.
        routes.erase (routes.begin() + index);
    }
    bumpVersion();
}

void ModulationModel::setRouteField (int index, RouteField field, float value)
{
    if (! std::isfinite (value))
        return;
    {
        const ScopedEditLock held (*this);
        if (! validIndex (index))
            return;
        auto& r = routes[(size_t) index];
        // Limited before the conversion, because casting a float outside the int range is
        // undefined. A value of 2.6 becomes 3, and the cases below narrow it further.
        const int whole = (int) std::clamp (std::round (value), -1000.0f, 1000.0f);
        switch (field)
        {
            case RouteField::viaAmount: r.viaAmount = std::clamp (value, 0.0f, 1.0f); break;
            case RouteField::quant:
                r.quant = std::clamp (whole, 0, maxQuantSteps);
                // Steps and scale exclude each other: switching one on clears the other, while
                // setting one to 0 leaves the other as it was.
                if (r.quant > 0)
                    r.scale = 0;
                break;
            case RouteField::scale:
                r.scale = std::clamp (whole, 0, numScales - 1);
                if (r.scale >= 1)
                    r.quant = 0;
                break;
            case RouteField::scaleOct: r.scaleOct = std::clamp (whole, 1, maxScaleOctaves); break;
        }
    }
    bumpVersion();
}

void ModulationModel::toggleBipolar (int index)
{
    {
        // Polarity and depth change together, so no block sees a bipolar depth on a unipolar route.
        const ScopedEditLock held (*this);
        if (! validIndex (index))
            return;
        auto& r = routes[(size_t) index];
        r.bipolar = ! r.bipolar;
        // 0.5 is valid in both polarities, whereas a kept depth of -0.8 would be out of range on a
        // unipolar route.
        r.depth = newRouteDepth;
    }
    bumpVersion();
}

void ModulationModel::clear()
{
    {
        const ScopedRouteLock held (*this);
        // The vector keeps its capacity, so later additions still need no allocation.
        routes.clear();
    }
    bumpVersion();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> ModulationModel::writeXml() const
{
    // The host may ask for the state on another thread while the user edits routes.
    const auto copy = copyRoutes();
    auto element = std::make_unique<juce::XmlElement> ("Modulation");
    for (const auto& r : copy)
    {
        auto* child = element->createNewChildElement ("Route");
        // Sources are stored by number but targets by ID, so ModTarget can be reordered without
        // breaking saved projects and ModSource cannot.
        child->setAttribute ("source", r.source);
        child->setAttribute ("target", r.target >= 0 && r.target < numModTargets ? modTargetIds[(size_t) r.target] : "");
        child->setAttribute ("depth", floatText (r.depth));
        child->setAttribute ("bipolar", r.bipolar ? 1 : 0);
        child->setAttribute ("muted", r.muted ? 1 : 0);
        child->setAttribute ("via", r.via);
        child->setAttribute ("viaAmount", floatText (r.viaAmount));
        child->setAttribute ("quant", r.quant);
        child->setAttribute ("scale", r.scale);
        child->setAttribute ("scaleOct", r.scaleOct);
    }
    return element;
}

// Replaces the whole list with the stored one; a null element empties it. Parsing fills a local
// vector, so the lock covers only the swap and other threads see either the old list or the
// complete new one.
void ModulationModel::readXml (const juce::XmlElement* element)
{
    std::vector<ModRoute> read;
    // The swap hands this capacity to routes, which preserves the reservation made in the
    // constructor.
    read.reserve ((size_t) maxRoutes);
    if (element != nullptr)
    {
        for (auto* child : element->getChildWithTagNameIterator ("Route"))
        {
            // Only accepted routes count towards the limit; skipped entries use up no place.
            if ((int) read.size() >= maxRoutes)
                break;
            ModRoute r;
            r.source = intAttribute (*child, "source", -1);
            r.target = targetIndexOf (child->getStringAttribute ("target"));
            if (r.source < 0 || r.source >= numModSources || r.target < 0)
                continue;
            // The first of several routes with the same source and target wins.
            if (std::any_of (read.begin(), read.end(), [&r] (const ModRoute& o) { return o.source == r.source && o.target == r.target; }))
                continue;
            r.bipolar = child->getBoolAttribute ("bipolar", false);
            r.muted = child->getBoolAttribute ("muted", false);
            // The lower limit depends on the polarity, so bipolar has to be read first.
            r.depth = (float) std::clamp (finiteAttribute (*child, "depth", newRouteDepth), r.bipolar ? -1.0 : 0.0, 1.0);
            r.via = intAttribute (*child, "via", viaNone);
            if (! validVia (r.via))
                r.via = viaNone;
            r.viaAmount = (float) std::clamp (finiteAttribute (*child, "viaAmount", 0.0), 0.0, 1.0);
            r.quant = std::clamp (intAttribute (*child, "quant", 0), 0, maxQuantSteps);
            r.scale = std::clamp (intAttribute (*child, "scale", 0), 0, numScales - 1);
            r.scaleOct = std::clamp (intAttribute (*child, "scaleOct", 1), 1, maxScaleOctaves);
            read.push_back (r);
        }
    }
    {
        const ScopedRouteLock held (*this);
        // The old list now sits in read and is freed after the lock is released.
        routes.swap (read);
    }
    bumpVersion();
}

//==============================================================================
float ModulationModel::routeSourceValue (int index) const noexcept
{
    ModRoute route;
    bool valid = false;
    {
        // Copies the route under the lock and evaluates it afterwards from atomics, which need no
        // lock.
        const ScopedRouteLock held (*this);
        valid = validIndex (index);
        if (valid)
            route = routes[(size_t) index];
    }
    return valid ? routeSourceValue (route, index) : 0.0f;
}

float ModulationModel::routeSourceValue (const ModRoute& r, int index) const noexcept
{
    // A lagged value depends on past blocks and cannot be worked out here, so it is taken from
    // routeValues by slot.
    if (isLagVia (r.via))
        return index >= 0 && index < maxModRoutes ? routeValues[(size_t) index].load (std::memory_order_relaxed) : 0.0f;
    if (r.source < 0 || r.source >= numModSources)
        return 0.0f;
    const float x = sourceValues[(size_t) r.source].load (std::memory_order_relaxed);
    if (r.bipolar)
        return x;
    // Maps to the unipolar range as evaluateRoutes does: weight 1 and value 0 give 0.5.
    return (sourceWeights[(size_t) r.source].load (std::memory_order_relaxed) + x) * 0.5f;
}

float ModulationModel::targetModulation (int target) const noexcept
{
    const ScopedRouteLock held (*this);
    // The lock stays held during the sum, so the function called here must not take it again.
    return vt::targetModulation (*this, routes, target);
}

// Follows evaluateRoutes without advancing any lag. The list must be complete and in its original
// order, because a route's position selects its entry in routeValues; a list filtered by target
// would pick up other routes' lags.
float targetModulation (const ModulationModel& model, const std::vector<ModRoute>& routes, int target) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < (int) routes.size(); ++i)
    {
        const auto& r = routes[(size_t) i];
        if (r.muted || r.target != target)
            continue;
        if (isLagVia (r.via))
        {
            // Quantising is skipped because evaluateRoutes does it before the lag; depth is still
            // applied because the lag is kept without it.
            if (i < maxModRoutes)
                sum += model.routeValues[(size_t) i].load (std::memory_order_relaxed) * r.depth;
            continue;
        }
        float x = quantiseRouteValue (model.routeSourceValue (r, i), r) * r.depth;
        if (isSourceVia (r.via))
            x *= viaScale (r, model.sourceValues[(size_t) r.via].load (std::memory_order_relaxed));
        sum += x;
    }
    return sum;
}

//==============================================================================
bool ModulationModel::updateAudioCopy() noexcept
{
    // Read before the copy, so an edit that lands in between leaves audioVersion behind and brings
    // about another copy on a later call.
    const int seen = version.load (std::memory_order_relaxed);
    if (seen == audioVersion)
        return false;
    int expected = 0;
    // Makes one attempt and never waits for an editing thread. On failure audioVersion stays old,
    // so the previous routes remain in use and the next call tries again.
    if (! lock.compare_exchange_strong (expected, 1, std::memory_order_acquire))
        return false;
    // audioRoutes has a fixed size, so the count is bounded before copying.
    const int count = std::min ((int) routes.size(), maxRoutes);
    std::copy_n (routes.begin(), count, audioRoutes.begin());
    lock.exchange (0, std::memory_order_release);
    audioCount = count;
    audioVersion = seen;
    return true;
}

// Describes the current audio copy to its readers. The table borrows audioRoutes instead of
// copying it, so updateAudioCopy must not run while the table is being read.
void ModulationModel::fillRouteTable (RouteTable& table) const noexcept
{
    table.routes = audioRoutes.data();
    table.count = audioCount;
    table.version = audioVersion;
    table.modulated.fill (false);
    for (int i = 0; i < audioCount; ++i)
    {
        const auto& r = audioRoutes[(size_t) i];
        // A target whose routes are all muted counts as not modulated.
        if (! r.muted && r.target >= 0 && r.target < numModTargets)
            table.modulated[(size_t) r.target] = true;
    }
    for (size_t t = 0; t < (size_t) numModTargets; ++t)
        if (table.parameters[t] != nullptr)
            table.base[t] = table.parameters[t]->getValue();
}
} // namespace vt
