// The processor's snippet list: letters, play order, selection, live span and the hand-set attack end.
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include <algorithm>

// Sets list, order, live span and selection together so they agree on a single snippet. The
// hand-set attack end is left alone; a caller that wants it gone drops it itself.
void VizidazoziProcessor::resetSnippets (double start, double end)
{
    snippets = { vt::Snippet { start, end, 0 } };
    snippetOrder = { 0 };
    liveSpan = { start, end };
    selectedSnippet = 0;
    samePitch = false;
}

// The readers take stateLock (it is recursive), since a host's restore rewrites the list on its own thread.
std::vector<vt::Snippet> VizidazoziProcessor::getSnippetsWithLiveSpan() const
{
    const juce::ScopedLock sl (stateLock);
    return vt::snippetsWithLiveSpan (snippets, selectedSnippet, liveSpan);
}

std::vector<vt::Snippet> VizidazoziProcessor::getOrderedSnippets() const
{
    // Held across both reads, so the order's indices belong to the list they are applied to.
    const juce::ScopedLock sl (stateLock);
    return vt::orderedSnippets (getSnippetsWithLiveSpan(), snippetOrder);
}

vt::Snippet VizidazoziProcessor::getLeadSnippet() const
{
    const juce::ScopedLock sl (stateLock);
    return vt::leadSnippet (getSnippetsWithLiveSpan(), snippetOrder);
}

vt::ProjectView VizidazoziProcessor::copyProjectView() const
{
    vt::ProjectView view;
    // One lock for the whole view, so its fields all come from the same moment. Lead and joined
    // length are worked out from the copied list, which already has the live span in it.
    const juce::ScopedLock sl (stateLock);
    view.snippets = getSnippetsWithLiveSpan();
    view.order = snippetOrder;
    view.selected = selectedSnippet;
    view.samePitch = samePitch;
    view.liveSpan = liveSpan;
    view.handAttackEnd = handAttackEnd;
    view.stageView = stageView;
    view.stage3D = stage3D;
    view.lead = vt::leadSnippet (view.snippets, snippetOrder);
    view.joinedSeconds = vt::joinedSnippetSeconds (view.snippets, snippetOrder);
    return view;
}

bool VizidazoziProcessor::addSnippet()
{
    if ((int) snippets.size() >= vt::maxSnippets)
        return false;

    // The live span is folded into the list before the selection moves; otherwise edits to the
    // snippet selected until now would be lost.
    snippets = getSnippetsWithLiveSpan();
    const int added = (int) snippets.size();
    // The new snippet is empty, plays last and becomes the selected one.
    snippets.push_back ({ 0.0, 0.0, added });
    snippetOrder.push_back (added);
    selectedSnippet = added;
    liveSpan = { 0.0, 0.0 };
    return true;
}

void VizidazoziProcessor::removeSnippet (int index)
{
    if (index < 0 || index >= (int) snippets.size())
        return;

    // The list never becomes empty: removing the only snippet leaves one empty snippet in its
    // place.
    if (snippets.size() == 1)
    {
        resetSnippets (0.0, 0.0);
        handAttackEnd = -1.0;
        return;
    }

    // Must be read before the order is rebuilt, while index still names the snippet being removed.
    const bool wasLead = ! snippetOrder.empty() && snippetOrder.front() == index;

    // Merged before the erase, because selectedSnippet still counts positions in the old list.
    auto list = getSnippetsWithLiveSpan();
    list.erase (list.begin() + index);
    for (size_t i = 0; i < list.size(); ++i)
        list[i].index = (int) i;

    // Indices above the removed one move down by one: removing 0 from the order 2, 0, 1 leaves 1,
    // 0.
    std::vector<int> order;
    for (const int i : snippetOrder)
        if (i != index)
            order.push_back (i > index ? i - 1 : i);

    snippets = std::move (list);
    snippetOrder = std::move (order);
    // The selection goes to the snippet that now plays first, whichever was selected before.
    selectedSnippet = snippetOrder.empty() ? 0 : std::clamp (snippetOrder.front(), 0, (int) snippets.size() - 1);
    liveSpan = { snippets[(size_t) selectedSnippet].start, snippets[(size_t) selectedSnippet].end };

    if (wasLead)
        handAttackEnd = -1.0;
    // Returns at once if the attack end was just dropped; otherwise checks it against the lead
    // snippet as it now stands.
    validateHandAttackEnd();
}

void VizidazoziProcessor::selectSnippet (int index)
{
    if (index < 0 || index >= (int) snippets.size() || index == selectedSnippet)
        return;

    // Stores the live span under the old selection first, since liveSpan is overwritten below.
    snippets = getSnippetsWithLiveSpan();
    selectedSnippet = index;
    liveSpan = { snippets[(size_t) index].start, snippets[(size_t) index].end };
}

void VizidazoziProcessor::setSnippetOrder (const std::vector<int>& order)
{
    if (! vt::isPlayOrder (order, (int) snippets.size()))
        return;

    // A hand-set attack end belongs to the lead snippet's attack.
    const auto before = getLeadSnippet();
    // The leads are compared by span, not by index, so a new order that starts with an identical
    // span keeps the attack end.
    snippetOrder = order;
    const auto after = getLeadSnippet();
    if (before.start != after.start || before.end != after.end)
        handAttackEnd = -1.0;
}

// A negative attack end means none is set. One that no longer fits the lead snippet is dropped,
// not moved to the nearest valid place.
void VizidazoziProcessor::validateHandAttackEnd()
{
    if (handAttackEnd < 0.0)
        return;

    // For a lead from 1.0 to 1.6 s the latest attack end is 1.3 s, half the length; for one from 0
    // to 4 s it is 3.5 s. The tolerance keeps a value that sits on a limit from being dropped for
    // a rounding step.
    constexpr double tolerance = 1e-9, longestTail = 0.5;
    const auto lead = getLeadSnippet();
    const double length = lead.end - lead.start;
    // At least min(half the snippet, 0.5 s) of the lead snippet must follow the attack.
    if (length <= 0.0 || handAttackEnd < lead.start - tolerance
        || handAttackEnd > lead.end - std::min (0.5 * length, longestTail) + tolerance)
        handAttackEnd = -1.0;
}

void VizidazoziProcessor::writeSnippetsXml (juce::XmlElement& project) const
{
    // The merged list is written, so edits still held only in liveSpan are saved too.
    vt::writeProjectSnippets (project, getSnippetsWithLiveSpan(), snippetOrder, selectedSnippet, samePitch);
}

void VizidazoziProcessor::readSnippetsXml (const juce::XmlElement& project)
{
    // A project with no stored snippets becomes one snippet over the current live span, so
    // liveSpan must hold that span before this call.
    resetSnippets (liveSpan[0], liveSpan[1]);

    // The stored order is taken as it is: the project's hand-set attack end was saved for the lead
    // snippet of that order, so it is not dropped because the lead differs from the first snippet.
    if (auto stored = vt::readProjectSnippets (project))
    {
        snippets = std::move (stored->snippets);
        snippetOrder = std::move (stored->order);
        selectedSnippet = stored->selected;
        samePitch = stored->samePitch;
        // Without this the old live span would be merged over the snippet just read. The stored
        // selection must lie inside the stored list.
        liveSpan = { snippets[(size_t) selectedSnippet].start, snippets[(size_t) selectedSnippet].end };
    }
}

void VizidazoziProcessor::readSoundSnippetsXml (const juce::XmlElement& sound)
{
    // Unlike the project reader, this takes the fallback span from the sound itself, and a missing
    // attribute counts as 0. finishReload sets the attack end after this call.
    resetSnippets (vt::hexToDouble (sound, "snippetStart", 0.0),
                   vt::hexToDouble (sound, "snippetEnd", 0.0));

    if (auto stored = vt::readSoundSnippets (sound))
    {
        snippets = std::move (stored->snippets);
        snippetOrder = std::move (stored->order);
        selectedSnippet = stored->selected;
        samePitch = stored->samePitch;
        liveSpan = { snippets[(size_t) selectedSnippet].start, snippets[(size_t) selectedSnippet].end };
    }
}
