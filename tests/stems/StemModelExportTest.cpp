// The model file tools/stem-model/train.py exports, whose graph is arranged for speed, against the per-band form
// the first models were exported in: the same weights must give the same stems through the plug-in's runtime.
#include "stems/OnnxStemSeparator.h"
#include "support/ChildProcessExit.h"
#include "support/OrtTestLibrary.h"
#include "support/ShippedStemModel.h"
#include "support/StemFixtures.h"

#include <gtest/gtest.h>

namespace vt
{
namespace
{
// One network with seeded random weights (every parameter moved off its initial value, so no LayerNorm is an
// identity and no bias is zero), written in both forms: the per-band network, and the batched network that
// takes its weights, as train.py --export writes it. With "read" after the folders, the network is also written
// in each form the model file has had (the fused form, whose products hold LayerNorm scales folded in, the rows
// form of the models shipped before it, and the per-band form) and read back from the file as train.py
// --checkpoint-from reads a shipped model: the network read back must give the masks of the one written. Prints
// the largest difference per form.
constexpr const char* exportBothForms = R"(
import sys
sys.path.insert(0, sys.argv[1])
import torch, model, train
train.CKPT = sys.argv[2]
torch.manual_seed(5)
per_band = model.PerBandNet()
with torch.no_grad():
    for p in per_band.parameters():
        p.add_(0.3 * torch.randn(p.shape))
net = model.BandSplitNet()
net.load_per_band(per_band.state_dict())
reading = sys.argv[3:] == ["read"]
for written, name in () if reading else ((per_band, "per-band"), (net, "exported")):
    train.export(written, sys.argv[2] + "/" + name + ".onnx")
net.eval()
probe = torch.randn(1, model.BINS, model.CHANNELS, 40, 2) * 10
for form, written in (("fused", net), ("rows", net), ("per-band", per_band)) if reading else ():
    path = sys.argv[2] + "/" + form + ".onnx"
    train.export(written, path, 101, form="rows" if form == "rows" else "fused")
    read = model.PerBandNet() if form == "per-band" else model.BandSplitNet()
    if not train.weights_of_model_file(path, read):
        sys.exit(form + ": not read back")
    read.eval()
    with torch.no_grad():
        difference = float((read(probe) - written(probe)).abs().max())
    print(form, difference)
    if difference > 1e-5:
        sys.exit(form + ": the masks differ by %g" % difference)
)";

// A checkpoint of a seeded random network deepened from 5 to 7 layers as train.py --deepen does it; both networks
// exported, the deepened one's new layers moved off zero in a third file (which must then separate otherwise).
constexpr const char* deepenCheckpoint = R"(
import argparse, sys
sys.path.insert(0, sys.argv[1])
import torch, model, train
train.CKPT = sys.argv[2]
torch.manual_seed(5)
args = argparse.Namespace(dim=32, hidden=64, layers=5, head=48, lr=1e-3)
shallow = train.make_net(args)
with torch.no_grad():
    for p in shallow.parameters():
        p.add_(0.3 * torch.randn(p.shape))
state = dict(step=10, seconds=1.0, losses=[], stem_losses=[], exports=[])
train.save_checkpoint(dict(net=shallow.state_dict(), optimiser={}, state=state, args=vars(args)))
train.export(shallow, sys.argv[2] + "/shallow.onnx")
train.deepen(7)
saved = torch.load(train.checkpoint_path())
deep = train.make_net(argparse.Namespace(**saved["args"]))
deep.load_state_dict(saved["net"])
print("layers", len(deep.time_layers), "dilation", deep.time_layers[-1].dilation, "deepened", saved["state"]["deepened"])
train.export(deep, sys.argv[2] + "/deep.onnx")
with torch.no_grad():
    for p in deep.time_layers[6].back.parameters():
        p.add_(0.3 * torch.randn(p.shape))
train.export(deep, sys.argv[2] + "/moved.onnx")
)";

// A checkpoint rebuilt as train.py --checkpoint-from rebuilds a lost one, from a model file and the record beside
// it that holds two phases; prints the rebuilt checkpoint's step and the commands of its phases.
constexpr const char* rebuildCheckpoint = R"(
import argparse, json, sys
sys.path.insert(0, sys.argv[1])
import torch, train
train.CKPT = train.HERE = sys.argv[2]
torch.manual_seed(5)
args = argparse.Namespace(dim=32, hidden=64, layers=5, head=48, lr=1e-3)
net = train.make_net(args)
with torch.no_grad():
    for p in net.parameters():
        p.add_(0.3 * torch.randn(p.shape))
train.export(net, sys.argv[2] + "/model.onnx")
phases = [dict(start_step=0, end_step=10, reached_step=10, command="first run"),
          dict(start_step=10, end_step=20, reached_step=20, command="second run")]
record = dict(arguments=vars(args), steps=20, training_hours=0.01, losses=[[20, 36.0, -1.0]],
              stem_losses={s: [-0.25] for s in train.STEMS}, rebuilt_from_model=[4], phases=phases)
json.dump(record, open(sys.argv[2] + "/training-record.json", "w"))
train.checkpoint_from_model(sys.argv[2] + "/model.onnx")
state = torch.load(train.checkpoint_path())["state"]
print("step", state["step"], "rebuilt", state["rebuilt_from_model"], "phases:", "; ".join(p["command"] for p in state.get("phases", [])))
)";

// Two short runs of a small network on two songs of noise, to step 3 and then again to step 3 (which trains
// nothing), with no export on the clock: prints the steps exported and the step whose weights latest.onnx holds.
constexpr const char* runToTheEnd = R"(
import argparse, os, sys
sys.path.insert(0, sys.argv[1])
import numpy as np, torch, model, train
train.CKPT = sys.argv[2] + "/ckpt"
songs = sys.argv[2] + "/songs"
os.makedirs(songs)
rng = np.random.default_rng(5)
for index in range(2):
    np.save("%s/%05d.npy" % (songs, index), (0.1 * rng.standard_normal((4, 2, train.RATE))).astype(np.float16))
train.DATA = [songs]
args = argparse.Namespace(threads=1, seed=5, until_step=3, lr=1e-3, warmup_steps=1, batch=1, frames=16,
                          snare_weight=0.5, voiced_weight=1.0, unvoiced_weight=0.0, drum_eq=False, drop_voices=[],
                          save_minutes=1e6, export_minutes=1e6, dim=32, hidden=64, layers=5, head=48)
for run in range(2):
    train.train(args)
state = torch.load(train.checkpoint_path())["state"]
net = train.make_net(args)
net.load_state_dict(torch.load(train.checkpoint_path())["net"])
read = train.make_net(args)
probe = torch.randn(1, model.BINS, model.CHANNELS, 40, 2) * 10
net.eval()
read.eval()
with torch.no_grad():
    same = train.weights_of_model_file(train.CKPT + "/latest.onnx", read) and float((read(probe) - net(probe)).abs().max()) < 1e-5
print("exports", state["exports"], "files", sorted(f for f in os.listdir(train.CKPT) if f.endswith(".onnx")),
      "latest holds the checkpoint" if same else "latest holds other weights")
)";

// A training folder of three songs whose vocals stems are tones at their own pitch: a formant singer (220 Hz), a
// speech voice (1760 Hz) and a speech voice with a soundfont choir behind it (7040 Hz), each with a plan as
// dataset.py logs it. Prints, for the voices kinds dropped (a list after the folder, or none), how many of 300 examples carry
// each song's tone in their vocals target, whether the example was drawn whole or stem by stem.
constexpr const char* droppedVoices = R"(
import json, sys
sys.path.insert(0, sys.argv[1])
import numpy as np, torch, train
folder, dropped = sys.argv[2], [k for a in sys.argv[3:] for k in a.split(",") if k]
tones = {"formant": 220.0, "espeak": 1760.0, "choir-behind": 7040.0}
plans = [dict(index=0, vocals="formant", soundfont_choir=False), dict(index=1, vocals="espeak", soundfont_choir=False),
         dict(index=2, vocals="espeak", soundfont_choir=True)]
t = np.arange(3 * train.RATE) / train.RATE
with open(folder + "/plans.jsonl", "w") as log:
    for plan, hz in zip(plans, tones.values()):
        song = np.zeros((4, 2, t.size), np.float16)
        song[train.STEMS.index("vocals")] = 0.5 * np.sin(2 * np.pi * hz * t + 0.5)
        song[train.STEMS.index("other")] = 0.1 * np.sin(2 * np.pi * 440 * t)
        np.save("%s/%05d.npy" % (folder, plan["index"]), song)
        log.write(json.dumps(plan) + "\n")
train.examples = lambda stems: stems  # the stems as drawn, not their spectra
mixtures = train.Mixtures([folder], 1, 8192, 3, drop_voices=dropped)
heard = dict.fromkeys(tones, 0)
for _, stems in zip(range(300), iter(mixtures)):
    vocals = stems[0, train.STEMS.index("vocals")].numpy().astype(np.float64)
    spectrum = np.abs(np.fft.rfft(vocals.sum(axis=0) * np.hanning(vocals.shape[1])))
    hz = np.fft.rfftfreq(vocals.shape[1], 1 / train.RATE)
    for name, tone in tones.items():
        near = np.abs(hz - tone) < 0.08 * tone
        heard[name] += bool(spectrum[near].max() > max(0.01 * spectrum.max(), 1.0))
print("heard", " ".join("%s=%d" % kv for kv in heard.items()))
)";

// Runs a script with python3-torch and python3-onnx in a fresh folder; false (and a reason) when they are missing.
struct PythonRun
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-export", "");
    juce::String output;
    int exitCode = -1;

    ~PythonRun() { folder.deleteRecursively(); }

    bool run (const char* source, const juce::String& mode = {})
    {
        juce::ChildProcess probe;
        if (! probe.start (juce::StringArray { "/usr/bin/python3", "-c", "import torch, onnx" }))
            return false;
        probe.readAllProcessOutput();
        if (test::exitCodeOnceFinished (probe) != 0 || ! folder.createDirectory())
            return false;
        const auto script = folder.getChildFile ("script.py");
        juce::ChildProcess python;
        if (! script.replaceWithText (source))
            return false;
        juce::StringArray command { "/usr/bin/python3", script.getFullPathName(),
                                    test::repositoryRoot().getChildFile ("tools/stem-model").getFullPathName(),
                                    folder.getFullPathName() };
        if (mode.isNotEmpty())
            command.add (mode);
        if (! python.start (command))
            return false;
        output = python.readAllProcessOutput();
        exitCode = test::exitCodeOnceFinished (python);
        return true;
    }
};

// The stems of both forms may differ by the rounding of sums taken in another order.
constexpr float sameStemsWithin = 1.0e-5f;

TEST (StemModelExport, TheExportedFormSeparatesIntoTheStemsOfThePerBandForm)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    PythonRun python;
    if (! python.run (exportBothForms))
        GTEST_SKIP() << "python3-torch or python3-onnx is not installed";
    ASSERT_EQ (python.exitCode, 0) << python.output;
    const auto& folder = python.folder;

    // 13 s: the first, middle and last chunks of a separation.
    const auto recording = test::noiseChannels (2, 13 * 44100, 21, 0.5f);
    std::vector<StemAudio> results;
    for (const auto* name : { "per-band.onnx", "exported.onnx" })
    {
        juce::String error;
        auto separator = OnnxStemSeparator::create (folder.getChildFile (name).getFullPathName(), folder, true, &error);
        ASSERT_NE (separator, nullptr) << name << ": " << error;
        StemAudio stems;
        std::string runError;
        ASSERT_TRUE (separator->separate (recording, stems, {}, nullptr, runError)) << name << ": " << runError;
        results.push_back (std::move (stems));
    }

    ASSERT_EQ (results[0].size(), 4u);
    ASSERT_EQ (results[1].size(), 4u);
    for (size_t s = 0; s < 4; ++s)
        for (size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (test::shippedStemNames[s] + std::string (" channel ") + std::to_string (c));
            const auto& perBand = results[0][s][c];
            // Every stem carries sound, so the comparison is not one of silences.
            EXPECT_GT (test::largestDifference (perBand, std::vector<float> (perBand.size())), 0.01f);
            EXPECT_LE (test::largestDifference (perBand, results[1][s][c]), sameStemsWithin);
        }
}

TEST (StemModelExport, AModelFileOfEachFormIsReadBackIntoTheNetworkThatWroteIt)
{
    PythonRun python;
    if (! python.run (exportBothForms, "read"))
        GTEST_SKIP() << "python3-torch or python3-onnx is not installed";
    EXPECT_EQ (python.exitCode, 0) << python.output;
    for (const auto* form : { "fused ", "rows ", "per-band " })
        EXPECT_TRUE (python.output.contains (form)) << python.output;
}

// More layers on top with zero outputs leave the stems as they were, through the plug-in's own chunked runtime,
// where the deepest layer sees past the chunk's edges.
TEST (StemModelExport, ADeepenedNetworkSeparatesAsTheShallowOneDid)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    PythonRun python;
    if (! python.run (deepenCheckpoint))
        GTEST_SKIP() << "python3-torch or python3-onnx is not installed";
    ASSERT_EQ (python.exitCode, 0) << python.output;
    EXPECT_TRUE (python.output.contains ("layers 7 dilation 64 deepened [[10, 5, 7]]")) << python.output;

    const auto recording = test::noiseChannels (2, 9 * 44100, 23, 0.5f);
    std::vector<StemAudio> results;
    for (const auto* name : { "shallow.onnx", "deep.onnx", "moved.onnx" })
    {
        juce::String error;
        auto separator = OnnxStemSeparator::create (python.folder.getChildFile (name).getFullPathName(), python.folder, true, &error);
        ASSERT_NE (separator, nullptr) << name << ": " << error;
        StemAudio stems;
        std::string runError;
        ASSERT_TRUE (separator->separate (recording, stems, {}, nullptr, runError)) << name << ": " << runError;
        ASSERT_EQ (stems.size(), 4u) << name;
        results.push_back (std::move (stems));
    }

    float movedApart = 0.0f;
    for (size_t s = 0; s < 4; ++s)
        for (size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (test::shippedStemNames[s] + std::string (" channel ") + std::to_string (c));
            EXPECT_LE (test::largestDifference (results[0][s][c], results[1][s][c]), sameStemsWithin);
            movedApart = std::max (movedApart, test::largestDifference (results[0][s][c], results[2][s][c]));
        }
    // The new layers are read: moved off zero, they change the stems.
    EXPECT_GT (movedApart, 0.01f);
}

// The record is written again from the checkpoint's phases, so a rebuilt checkpoint must carry on the phases
// trained before it was lost.
TEST (StemModelExport, ARebuiltCheckpointGoesOnWithThePhasesOfTheRecord)
{
    PythonRun python;
    if (! python.run (rebuildCheckpoint))
        GTEST_SKIP() << "python3-torch or python3-onnx is not installed";
    ASSERT_EQ (python.exitCode, 0) << python.output;
    EXPECT_TRUE (python.output.contains ("step 20 rebuilt [4, 20] phases: first run; second run")) << python.output;
}

// A run's last step is exported whatever the clock says, once: the last model of a phase is one to choose among,
// and latest.onnx is then the checkpoint's model.
TEST (StemModelExport, ARunExportsItsLastStepOnce)
{
    PythonRun python;
    if (! python.run (runToTheEnd))
        GTEST_SKIP() << "python3-torch or python3-onnx is not installed";
    ASSERT_EQ (python.exitCode, 0) << python.output;
    EXPECT_TRUE (python.output.contains ("exports [3] files ['latest.onnx', 'step000003.onnx'] latest holds the checkpoint"))
        << python.output;
}

// The voices of the kinds left out of training are in no example's vocals, drawn whole or stem by stem; the rest
// still are. Without the option every voice is heard, which shows the count can see a dropped one.
TEST (StemTrainingExamples, VoicesOfTheKindsLeftOutAreInNoExample)
{
    struct Case { const char* dropped; bool formant, espeak, choirBehind; };
    for (const auto& c : { Case { "formant,soundfont-choir", false, true, false },
                           Case { "formant", false, true, true },
                           Case { "", true, true, true } })
    {
        SCOPED_TRACE (std::string ("dropped: ") + c.dropped);
        PythonRun python;
        if (! python.run (droppedVoices, c.dropped))
            GTEST_SKIP() << "python3-torch or python3-onnx is not installed";
        ASSERT_EQ (python.exitCode, 0) << python.output;
        const auto heard = [&] (const char* name)
        {
            return python.output.fromFirstOccurrenceOf (juce::String (name) + "=", false, false).getIntValue();
        };
        // A voice drawn for an example is heard in it at least a few times in 300.
        for (const auto& [name, expected] : { std::pair { "formant", c.formant }, { "espeak", c.espeak },
                                             { "choir-behind", c.choirBehind } })
        {
            if (expected)
                EXPECT_GE (heard (name), 20) << name << "\n" << python.output;
            else
                EXPECT_EQ (heard (name), 0) << name << "\n" << python.output;
        }
    }
}

// A child that closes its output and exits a moment later: its exit code is read once it has exited.
TEST (ChildProcessExit, AChildThatClosedItsOutputIsWaitedFor)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", "exec >&- 2>&-; sleep 0.3; exit 3" }));
    EXPECT_EQ (child.readAllProcessOutput(), juce::String());
    EXPECT_EQ (test::exitCodeOnceFinished (child), 3);
}
} // namespace
} // namespace vt
