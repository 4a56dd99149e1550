// Stored modulation routes. The reader never refuses a list; what it keeps must obey the list's rules,
// and writing it and reading it back must give the same routes.
#include "engine/ModulationModel.h"
#include "platform/XmlParsing.h"
#include "tests/fuzz/FuzzSupport.h"
#include <cmath>

namespace
{
vt::ModulationModel* model = nullptr; // lives until the process ends

// Each route is checked by itself first, then against the routes before it in the list.
void checkRules (const std::vector<vt::ModRoute>& routes)
{
    VT_FUZZ_CHECK ((int) routes.size() <= vt::maxModRoutes);
    for (size_t i = 0; i < routes.size(); ++i)
    {
        const auto& r = routes[i];
        VT_FUZZ_CHECK (r.source >= 0 && r.source < vt::numModSources);
        VT_FUZZ_CHECK (r.target >= 0 && r.target < vt::numModTargets);
        // A negative depth is allowed only on a bipolar route: -0.25 passes with bipolar set and
        // fails without it.
        VT_FUZZ_CHECK (std::isfinite (r.depth) && r.depth >= (r.bipolar ? -1.0f : 0.0f) && r.depth <= 1.0f);
        VT_FUZZ_CHECK (r.via == vt::viaNone || vt::isSourceVia (r.via) || vt::isLagVia (r.via));
        VT_FUZZ_CHECK (std::isfinite (r.viaAmount) && r.viaAmount >= 0.0f && r.viaAmount <= 1.0f);
        VT_FUZZ_CHECK (r.quant >= 0 && r.quant <= vt::maxQuantSteps);
        VT_FUZZ_CHECK (r.scale >= 0 && r.scale < vt::numScales);
        VT_FUZZ_CHECK (r.scaleOct >= 1 && r.scaleOct <= vt::maxScaleOctaves);
        // Looking only at earlier routes compares every pair once. Two routes may share a source
        // or a target, but not both.
        for (size_t j = 0; j < i; ++j)
            VT_FUZZ_CHECK (routes[j].source != r.source || routes[j].target != r.target);
    }
}
} // namespace

namespace vt::fuzz
{
void setUp()
{
    // run uses this pointer without a test, so setUp has to come first.
    model = new ModulationModel();
}

void writeSeeds (const juce::File& folder)
{
    ModulationModel source;
    source.addRoute (0, 0);
    source.addRoute (5, 3);
    source.addRoute (8, 12);
    source.setRouteDepth (1, -0.25f);
    source.setRouteVia (2, 4, 0.75f);
    source.setRouteField (0, ModulationModel::RouteField::quant, 7.0f);
    source.toggleTargetMute (3);
    writeSeed (folder, "routes", source.writeXml()->toString().toStdString());
    // If " +3x" is read as 3, both routes have the same source and target, so this seed also
    // reaches the rule on duplicates.
    writeSeed (folder, "odd-numbers",
               std::string ("<Modulation><Route source=\" +3x\" target=\"") + modTargetIds[1]
                   + "\" depth=\"nan\" via=\"99999999999\" viaAmount=\"-inf\" quant=\"-1\" scale=\"1e9\" scaleOct=\"0\"/>"
                     "<Route source=\"3\" target=\"" + modTargetIds[1] + "\"/></Modulation>");
    for (const auto& [name, text] : hostileXmlTexts())
        writeSeed (folder, name, text);
}

void run (const uint8_t* data, size_t size)
{
    // The pointer is passed on untested, so readXml has to accept a null one. The model is kept
    // between inputs, so routes left over from an earlier input would be checked too.
    const auto xml = parseXmlSafely (reinterpret_cast<const char*> (data), size);
    model->readXml (xml.get());
    const auto read = model->copyRoutes();
    checkRules (read);

    // The written XML is a temporary that lives until readXml returns. The vector comparison below
    // covers the number and order of the routes as well as their contents.
    model->readXml (model->writeXml().get());
    VT_FUZZ_CHECK (model->copyRoutes() == read);
}
} // namespace vt::fuzz
